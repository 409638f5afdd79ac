-- Changes a directory handler's recorded name. A parameter left out keeps its column (its default is a
-- value no row holds); one sent as NULL clears it. Without @ObjectId: native error 50003; no
-- directory handler with that id: 50004.
CREATE PROCEDURE dbo.zyp_DirectoryHandlerModify
  @ObjectId uniqueidentifier = NULL,
  @VoiceName nvarchar(64) = N'<unchanged>',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @ObjectId IS NULL
    THROW 50003, 'The directory handler to change needs its @ObjectId.', 1;
  UPDATE tbl_DirectoryHandler
    SET VoiceName = CASE WHEN @VoiceName = N'<unchanged>' THEN VoiceName ELSE @VoiceName END
    WHERE ObjectId = @ObjectId
  IF @@ROWCOUNT = 0
    THROW 50004, 'No directory handler has this @ObjectId.', 1;
  RETURN 0
END
