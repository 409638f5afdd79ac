-- For the tests of the database client: counts its calls under @Name in zy_test_calls and fails
-- with the server error @Native (by default a deadlock victim, 1205) while the count is at most
-- @Failures; then gives the count as a row and as the return value.
CREATE PROCEDURE dbo.zyp_TestRetry
  @Name nvarchar(64),
  @Failures int,
  @Native int = 1205
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @calls int
  IF NOT EXISTS (SELECT 1 FROM zy_test_calls WHERE name = @Name)
    INSERT INTO zy_test_calls (name, calls) VALUES (@Name, 0)
  UPDATE zy_test_calls SET calls = calls + 1 WHERE name = @Name
  SELECT @calls = calls FROM zy_test_calls WHERE name = @Name
  IF @calls <= @Failures
    RAISERROR(@Native, 13, 1)
  SELECT @calls AS Calls
  RETURN @calls
END
