-- Stamps a mailbox's last access times. The mailbox is found by its id and its store; a time not
-- sent keeps its value, a time sent as NULL is cleared. No such mailbox: native error 50004.
CREATE PROCEDURE dbo.zyp_MailboxMapModify
  @MailboxId nvarchar(64) = NULL,
  @MailboxStoreObjectId uniqueidentifier = NULL,
  @LastGuiAccessTime datetime = '1753-01-01',
  @LastTuiAccessTime datetime = '1753-01-01',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_Mailbox WHERE MailboxId = @MailboxId AND MailboxStoreObjectId = @MailboxStoreObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_Mailbox SET
    LastGuiAccessTime = CASE WHEN @LastGuiAccessTime = '1753-01-01' THEN LastGuiAccessTime ELSE @LastGuiAccessTime END,
    LastTuiAccessTime = CASE WHEN @LastTuiAccessTime = '1753-01-01' THEN LastTuiAccessTime ELSE @LastTuiAccessTime END
  WHERE MailboxId = @MailboxId AND MailboxStoreObjectId = @MailboxStoreObjectId
  RETURN 0
END
