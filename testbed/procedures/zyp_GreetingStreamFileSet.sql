-- Sets the recording of a greeting in one language: a new row, or a new file for the row that the
-- handler, greeting type and language already name. The greeting must exist (a misspelt type is
-- refused, not stored); the row takes the greeting's own spelling of the type. Any of the four
-- values missing: native error 50003; no such greeting: 50004.
CREATE PROCEDURE dbo.zyp_GreetingStreamFileSet
  @CallHandlerObjectId uniqueidentifier = NULL,
  @GreetingType nvarchar(64) = NULL,
  @LanguageCode int = NULL,
  @StreamFile nvarchar(64) = NULL,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @CallHandlerObjectId IS NULL OR @GreetingType IS NULL OR @LanguageCode IS NULL OR @StreamFile IS NULL
    THROW 50003, 'A greeting stream file needs @CallHandlerObjectId, @GreetingType, @LanguageCode and @StreamFile.', 1;
  IF NOT EXISTS (SELECT 1 FROM tbl_Greeting
                 WHERE CallHandlerObjectId = @CallHandlerObjectId AND GreetingType = @GreetingType)
    THROW 50004, 'The call handler has no greeting of this @GreetingType.', 1;
  UPDATE tbl_GreetingStreamFile SET StreamFile = @StreamFile
    WHERE CallHandlerObjectId = @CallHandlerObjectId AND GreetingType = @GreetingType
      AND LanguageCode = @LanguageCode
  IF @@ROWCOUNT = 0
    INSERT INTO tbl_GreetingStreamFile (CallHandlerObjectId, GreetingType, LanguageCode, StreamFile)
      SELECT CallHandlerObjectId, GreetingType, @LanguageCode, @StreamFile FROM tbl_Greeting
        WHERE CallHandlerObjectId = @CallHandlerObjectId AND GreetingType = @GreetingType
  RETURN 0
END
