-- Creates a schedule detail and gives its new id in @ObjectId.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50001 a required parameter is missing (@ScheduleObjectId), 50004 no schedule, 50002 schedule
-- detail exists already.
CREATE PROCEDURE dbo.zyp_ScheduleDetailCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @EndDate datetime = 0,
  @EndTime int = -1,
  @IsActiveFriday bit = NULL,
  @IsActiveMonday bit = NULL,
  @IsActiveSaturday bit = NULL,
  @IsActiveSunday bit = NULL,
  @IsActiveThursday bit = NULL,
  @IsActiveTuesday bit = NULL,
  @IsActiveWednesday bit = NULL,
  @LastModified datetime = 0,
  @ScheduleObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @StartDate datetime = 0,
  @StartTime int = -1,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  DECLARE @NoDate datetime = 0
  IF (@ScheduleObjectId IS NULL OR @ScheduleObjectId = @NoId)
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_Schedule WHERE ObjectId = @ScheduleObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @ObjectId IS NULL OR @ObjectId = @NoId
    SET @ObjectId = NEWID()
  IF EXISTS (SELECT 1 FROM tbl_ScheduleDetail WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  INSERT INTO tbl_ScheduleDetail (ObjectId, EndDate, EndTime, IsActiveFriday, IsActiveMonday, IsActiveSaturday, IsActiveSunday, IsActiveThursday, IsActiveTuesday, IsActiveWednesday, LastModified, ScheduleObjectId, StartDate, StartTime)
    VALUES (@ObjectId, NULLIF(@EndDate, @NoDate), NULLIF(@EndTime, -1), ISNULL(@IsActiveFriday, 0), ISNULL(@IsActiveMonday, 0), ISNULL(@IsActiveSaturday, 0), ISNULL(@IsActiveSunday, 0), ISNULL(@IsActiveThursday, 0), ISNULL(@IsActiveTuesday, 0), ISNULL(@IsActiveWednesday, 0), NULLIF(@LastModified, @NoDate), NULLIF(@ScheduleObjectId, @NoId), NULLIF(@StartDate, @NoDate), NULLIF(@StartTime, -1))
  RETURN 0
END
