-- Changes a store parameter, given as a flag ('1' or '0'). An unmounted store is native error 51002, a name the
-- store does not hold 50104.
CREATE PROCEDURE dbo.zyp_ParameterSetBool
  @auditname nvarchar(256),
  @name nvarchar(64),
  @value bit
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
  UPDATE tbl_Parameter SET Value = CASE WHEN @value = 1 THEN N'1' ELSE N'0' END WHERE Name = @name
  RETURN 0
END
