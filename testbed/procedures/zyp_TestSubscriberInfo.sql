-- For the tests of the database client: a subscriber's facts as output parameters, a default, and
-- the number of matching rows + @Offset as the return value (-1 for none).
CREATE PROCEDURE dbo.zyp_TestSubscriberInfo
  @Alias nvarchar(64),
  @ObjectId uniqueidentifier OUTPUT,
  @DisplayName nvarchar(64) OUTPUT,
  @IsTemplate bit OUTPUT,
  @CreationTime datetime OUTPUT,
  @Offset int = 41
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @found int
  SELECT @found = COUNT(*) FROM vw_Subscriber WHERE Alias = @Alias
  IF @found = 0
    RETURN -1
  SELECT @ObjectId = ObjectId, @DisplayName = DisplayName, @IsTemplate = IsTemplate,
         @CreationTime = CreationTime
    FROM vw_Subscriber WHERE Alias = @Alias
  RETURN @found + @Offset
END
