-- Sets the store's default quotas. An unmounted store is native error 51002.
CREATE PROCEDURE dbo.zyp_QuotaSetDefault
  @auditname nvarchar(256),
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
  UPDATE tbl_Store SET WarningLimit = @warning, SendLimit = @send, ReceiveLimit = @receive
  RETURN 0
END
