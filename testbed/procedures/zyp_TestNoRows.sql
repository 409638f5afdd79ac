-- For the tests of the database client: changes nothing and gives no rows; returns 7.
CREATE PROCEDURE dbo.zyp_TestNoRows
  @Value int = 0
AS
  RETURN 7
