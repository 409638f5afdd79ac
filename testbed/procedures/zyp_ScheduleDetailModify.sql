-- Changes the columns of a schedule detail whose parameters were given.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50004 no schedule detail.
CREATE PROCEDURE dbo.zyp_ScheduleDetailModify
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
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
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleDetail WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_ScheduleDetail SET
    EndDate = CASE WHEN @EndDate = @NoDate THEN EndDate ELSE @EndDate END,
    EndTime = CASE WHEN @EndTime = -1 THEN EndTime ELSE @EndTime END,
    IsActiveFriday = ISNULL(@IsActiveFriday, IsActiveFriday),
    IsActiveMonday = ISNULL(@IsActiveMonday, IsActiveMonday),
    IsActiveSaturday = ISNULL(@IsActiveSaturday, IsActiveSaturday),
    IsActiveSunday = ISNULL(@IsActiveSunday, IsActiveSunday),
    IsActiveThursday = ISNULL(@IsActiveThursday, IsActiveThursday),
    IsActiveTuesday = ISNULL(@IsActiveTuesday, IsActiveTuesday),
    IsActiveWednesday = ISNULL(@IsActiveWednesday, IsActiveWednesday),
    LastModified = CASE WHEN @LastModified = @NoDate THEN LastModified ELSE @LastModified END,
    ScheduleObjectId = CASE WHEN @ScheduleObjectId = @NoId THEN ScheduleObjectId ELSE @ScheduleObjectId END,
    StartDate = CASE WHEN @StartDate = @NoDate THEN StartDate ELSE @StartDate END,
    StartTime = CASE WHEN @StartTime = -1 THEN StartTime ELSE @StartTime END
    WHERE ObjectId = @ObjectId
  RETURN 0
END
