-- Removes the folder's soft-deleted messages (Deleted = 1) with their parts. An unmounted store is
-- native error 51002, a folder the store does not hold 50104.
CREATE PROCEDURE dbo.zyp_FolderPurge
  @auditname nvarchar(256),
  @folderobjectid uniqueidentifier
AS
BEGIN
  SET NOCOUNT ON
  IF (SELECT Mounted FROM tbl_Store) = 0
  BEGIN
    RAISERROR(51002, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_Folder WHERE FolderObjectId = @folderobjectid)
  BEGIN
    RAISERROR(50104, 16, 1)
    RETURN 1
  END
  DELETE FROM tbl_BodyPart WHERE MessageObjectId IN (SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = @folderobjectid AND Deleted = 1)
  DELETE FROM tbl_EmbeddedMessage WHERE MessageObjectId IN (SELECT MessageObjectId FROM tbl_Message WHERE FolderObjectId = @folderobjectid AND Deleted = 1)
  DELETE FROM tbl_Message WHERE FolderObjectId = @folderobjectid AND Deleted = 1
  RETURN 0
END
