-- A store parameter as a flag ('1' or '0'). An unmounted store is native error 51002, a name the store does not
-- hold 50104.
CREATE PROCEDURE dbo.zyp_ParameterGetBool
  @auditname nvarchar(256),
  @name nvarchar(64),
  @value bit OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  IF (SELECT Mounted FROM tbl_Store) = 0
  BEGIN
    RAISERROR(51002, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_Parameter WHERE Name = @name)
  BEGIN
    RAISERROR(50104, 16, 1)
    RETURN 1
  END
  SELECT @value = CASE WHEN Value = N'1' THEN 1 ELSE 0 END FROM tbl_Parameter WHERE Name = @name
  RETURN 0
END
