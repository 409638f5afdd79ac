-- Changes a mailbox's state: each of @mounted, @notify and @notificationType that is sent. An
-- unmounted store is native error 51002, a mailbox the store does not hold 50104.
CREATE PROCEDURE dbo.zyp_MailboxModify
  @auditname nvarchar(256),
  @MailboxObjectId uniqueidentifier,
  @mounted smallint = -1,
  @notify smallint = -1,
  @notificationType smallint = -1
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
  UPDATE tbl_Mailbox SET
    Mounted = CASE WHEN @mounted = -1 THEN Mounted ELSE @mounted END,
    Notify = CASE WHEN @notify = -1 THEN Notify ELSE @notify END,
    NotificationType = CASE WHEN @notificationType = -1 THEN NotificationType ELSE @notificationType END
  WHERE MailboxObjectId = @MailboxObjectId
  RETURN 0
END
