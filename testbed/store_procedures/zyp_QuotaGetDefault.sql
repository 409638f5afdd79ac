-- The store's default quotas. An unmounted store is native error 51002.
CREATE PROCEDURE dbo.zyp_QuotaGetDefault
  @auditname nvarchar(256),
  @warning int OUTPUT,
  @send int OUTPUT,
  @receive int OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  IF (SELECT Mounted FROM tbl_Store) = 0
  BEGIN
    RAISERROR(51002, 16, 1)
    RETURN 1
  END
  SELECT @warning = WarningLimit, @send = SendLimit, @receive = ReceiveLimit FROM tbl_Store
  RETURN 0
END
