-- Sets a mailbox's three quotas. An unmounted store is native error 51002, a mailbox the store does
-- not hold 50104.
CREATE PROCEDURE dbo.zyp_MailboxSetQuota
  @auditname nvarchar(256),
  @MailboxObjectId uniqueidentifier,
  @warning int,
  @send int,
  @receive int
AS
BEGIN
  SET NOCOUNT ON
  IF (SELECT Mounted FROM tbl_Store) = 0
  BEGIN
    RAISERROR(51002, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_Mailbox WHERE MailboxObjectId = @MailboxObjectId)
  BEGIN
    RAISERROR(50104, 16, 1)
    RETURN 1
  END
  UPDATE tbl_Mailbox SET Warning = @warning, Send = @send, Receive = @receive WHERE MailboxObjectId = @MailboxObjectId
  RETURN 0
END
