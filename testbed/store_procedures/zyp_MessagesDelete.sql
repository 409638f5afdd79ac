-- Removes messages of a folder: @messages holds @nummessages ids of 16 bytes each; an id the folder
-- does not hold (the zero id among them) is passed over. @failedlist is always empty here. An
-- unmounted store is native error 51002.
CREATE PROCEDURE dbo.zyp_MessagesDelete
  @auditname nvarchar(256),
  @folderobjectid uniqueidentifier,
  @messages varbinary(max),
  @nummessages int,
  @failedlist nvarchar(4000) OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  IF (SELECT Mounted FROM tbl_Store) = 0
  BEGIN
    RAISERROR(51002, 16, 1)
    RETURN 1
  END
  DECLARE @i int = 0
  DECLARE @id uniqueidentifier
  SET @failedlist = N''
  WHILE @i < @nummessages
  BEGIN
    SET @id = CAST(SUBSTRING(@messages, @i * 16 + 1, 16) AS uniqueidentifier)
    DELETE FROM tbl_BodyPart WHERE MessageObjectId = @id AND EXISTS (SELECT 1 FROM tbl_Message WHERE MessageObjectId = @id AND FolderObjectId = @folderobjectid)
    DELETE FROM tbl_EmbeddedMessage WHERE MessageObjectId = @id AND EXISTS (SELECT 1 FROM tbl_Message WHERE MessageObjectId = @id AND FolderObjectId = @folderobjectid)
    DELETE FROM tbl_Message WHERE MessageObjectId = @id AND FolderObjectId = @folderobjectid
    SET @i = @i + 1
  END
  UPDATE tbl_Folder SET
    UnseenVoiceCnt = (SELECT COUNT(1) FROM tbl_Message m WHERE m.FolderObjectId = tbl_Folder.FolderObjectId AND m.Seen = 0 AND m.Deleted = 0 AND m.Type = 2 AND m.Priority = 0),
    UnseenUrgVoiceCnt = (SELECT COUNT(1) FROM tbl_Message m WHERE m.FolderObjectId = tbl_Folder.FolderObjectId AND m.Seen = 0 AND m.Deleted = 0 AND m.Type = 2 AND m.Priority = 2),
    UnseenNDRCnt = (SELECT COUNT(1) FROM tbl_Message m WHERE m.FolderObjectId = tbl_Folder.FolderObjectId AND m.Seen = 0 AND m.Deleted = 0 AND m.Type = 8)
  WHERE FolderObjectId = @folderobjectid
  RETURN 0
END
