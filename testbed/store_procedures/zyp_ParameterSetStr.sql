-- Changes a store parameter, given as a text. An unmounted store is native error 51002, a name the
-- store does not hold 50104.
CREATE PROCEDURE dbo.zyp_ParameterSetStr
  @auditname nvarchar(256),
  @name nvarchar(64),
  @value nvarchar(260)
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
  UPDATE tbl_Parameter SET Value = @value WHERE Name = @name
  RETURN 0
END
