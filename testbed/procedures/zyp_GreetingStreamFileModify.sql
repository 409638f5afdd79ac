-- Changes the file of the greeting stream file that the handler, greeting type and language name.
-- A @StreamFile left out keeps the file (its default is a value no row holds); one sent as NULL
-- clears it. A key value missing: native error 50003; no such stream file: 50004.
CREATE PROCEDURE dbo.zyp_GreetingStreamFileModify
  @CallHandlerObjectId uniqueidentifier = NULL,
  @GreetingType nvarchar(64) = NULL,
  @LanguageCode int = NULL,
  @StreamFile nvarchar(64) = N'<unchanged>',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @CallHandlerObjectId IS NULL OR @GreetingType IS NULL OR @LanguageCode IS NULL
    THROW 50003, 'The stream file to change needs @CallHandlerObjectId, @GreetingType and @LanguageCode.', 1;
  UPDATE tbl_GreetingStreamFile
    SET StreamFile = CASE WHEN @StreamFile = N'<unchanged>' THEN StreamFile ELSE @StreamFile END
    WHERE CallHandlerObjectId = @CallHandlerObjectId AND GreetingType = @GreetingType
      AND LanguageCode = @LanguageCode
  IF @@ROWCOUNT = 0
    THROW 50004, 'No greeting stream file has this handler, type and language.', 1;
  RETURN 0
END
