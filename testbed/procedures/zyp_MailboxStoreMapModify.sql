-- Mounts or unmounts a mailbox store in the directory's store map: the store by "@ObjectId", the
-- state from "@mounted". No such store: native error 50004.
CREATE PROCEDURE dbo.zyp_MailboxStoreMapModify
  @auditalias nvarchar(256) = NULL,
  @auditcomponent nvarchar(64) = NULL,
  @ObjectId uniqueidentifier = NULL,
  @mounted bit = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_MailboxStore WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_MailboxStore SET Mounted = @mounted WHERE ObjectId = @ObjectId
  RETURN 0
END
