-- Changes a message's subject (when @subject is sent) and stamps its modification time. An unmounted
-- store is native error 51002, a message the folder does not hold 50104.
CREATE PROCEDURE dbo.zyp_MessageModify
  @auditname nvarchar(256),
  @MessageObjectId uniqueidentifier,
  @folderobjectid uniqueidentifier,
  @subject nvarchar(256) = N'<not sent>',
  @ForceUpdateModificationTime smallint = 0
AS
BEGIN
  SET NOCOUNT ON
  IF (SELECT Mounted FROM tbl_Store) = 0
  BEGIN
    RAISERROR(51002, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_Message WHERE MessageObjectId = @MessageObjectId AND FolderObjectId = @folderobjectid)
  BEGIN
    RAISERROR(50104, 16, 1)
    RETURN 1
  END
  UPDATE tbl_Message SET
    Subject = CASE WHEN @subject = N'<not sent>' THEN Subject ELSE @subject END,
    Saved = CASE WHEN @ForceUpdateModificationTime = 1 THEN 1 ELSE Saved END,
    ModificationTime = GETDATE()
  WHERE MessageObjectId = @MessageObjectId AND FolderObjectId = @folderobjectid
  RETURN 0
END
