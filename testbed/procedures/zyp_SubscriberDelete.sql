-- Deletes a subscriber with its credentials, mailboxes, extensions and addresses.
-- Errors: 50001 no id, 50004 no such subscriber, 50005 the subscriber may not be deleted.
CREATE PROCEDURE dbo.zyp_SubscriberDelete
  @ObjectId uniqueidentifier = NULL,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @ObjectId IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_User WHERE ObjectId = @ObjectId AND HasMailbox = 1)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF EXISTS (SELECT 1 FROM tbl_User WHERE ObjectId = @ObjectId AND Undeletable = 1)
  BEGIN
    RAISERROR(50005, 16, 1)
    RETURN 1
  END
  BEGIN TRAN
  DELETE FROM tbl_Credential WHERE UserObjectId = @ObjectId
  DELETE FROM tbl_Mailbox WHERE UserObjectId = @ObjectId
  DELETE FROM tbl_DtmfAccessId WHERE Parent_SubscriberObjectId = @ObjectId
  DELETE FROM tbl_SmtpAddress WHERE Object_UserObjectId = @ObjectId
  DELETE FROM tbl_User WHERE ObjectId = @ObjectId
  COMMIT TRAN
  RETURN 0
END
