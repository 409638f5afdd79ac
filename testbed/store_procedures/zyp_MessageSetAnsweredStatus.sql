-- Sets one flag of a message in a folder from @answered (0 or 1) and keeps the folder's counters. An
-- unmounted store is native error 51002, a message the folder does not hold 50104.
CREATE PROCEDURE dbo.zyp_MessageSetAnsweredStatus
  @auditname nvarchar(256),
  @MessageObjectId uniqueidentifier,
  @folderobjectid uniqueidentifier,
  @answered smallint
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
  UPDATE tbl_Message SET Answered = CASE WHEN @answered = 0 THEN 0 ELSE 1 END, ModificationTime = GETDATE()
  WHERE MessageObjectId = @MessageObjectId AND FolderObjectId = @folderobjectid
  UPDATE tbl_Folder SET
    UnseenVoiceCnt = (SELECT COUNT(1) FROM tbl_Message m WHERE m.FolderObjectId = tbl_Folder.FolderObjectId AND m.Seen = 0 AND m.Deleted = 0 AND m.Type = 2 AND m.Priority = 0),
    UnseenUrgVoiceCnt = (SELECT COUNT(1) FROM tbl_Message m WHERE m.FolderObjectId = tbl_Folder.FolderObjectId AND m.Seen = 0 AND m.Deleted = 0 AND m.Type = 2 AND m.Priority = 2),
    UnseenNDRCnt = (SELECT COUNT(1) FROM tbl_Message m WHERE m.FolderObjectId = tbl_Folder.FolderObjectId AND m.Seen = 0 AND m.Deleted = 0 AND m.Type = 8)
  WHERE FolderObjectId = @folderobjectid
  RETURN 0
END
