-- Whether a schedule set is active at a moment (@ReferenceTime, else now, local time). @IsHoliday 1
-- when a holiday schedule of the set covers the moment's day (the set is then not active);
-- otherwise @IsActive 1 when a detail of a member schedule that is not excluded holds the moment
-- (its weekday, StartTime <= minute of the day < EndTime, within its dates) and no detail of an
-- excluded member does. Errors: 50001 no set, 50004 no such set.
CREATE PROCEDURE dbo.zyp_ScheduleSetIsActive
  @ScheduleSetObjectId uniqueidentifier = NULL,
  @ReferenceTime datetime = NULL,
  @IsActive smallint = NULL OUTPUT,
  @IsHoliday smallint = NULL OUTPUT,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @at datetime, @minute int, @weekday int, @day datetime
  IF @ScheduleSetObjectId IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleSet WHERE ObjectId = @ScheduleSetObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  SET @at = ISNULL(@ReferenceTime, GETDATE())
  SET @minute = DATEPART(hour, @at) * 60 + DATEPART(minute, @at)
  SET @weekday = DATEPART(weekday, @at)
  SET @day = DATEADD(minute, -@minute, DATEADD(ms, -DATEPART(ms, @at), DATEADD(second, -DATEPART(second, @at), @at)))
  SET @IsActive = 0
  SET @IsHoliday = 0
  IF EXISTS (SELECT 1 FROM tbl_ScheduleSetMemberMap m JOIN tbl_Schedule s ON s.ObjectId = m.ScheduleObjectId
             WHERE m.ScheduleSetObjectId = @ScheduleSetObjectId AND s.IsHoliday = 1
               AND (s.StartDate IS NULL OR s.StartDate <= @at) AND (s.EndDate IS NULL OR s.EndDate >= @day))
  BEGIN
    SET @IsHoliday = 1
    RETURN 0
  END
  IF EXISTS (SELECT 1 FROM tbl_ScheduleSetMemberMap m JOIN tbl_ScheduleDetail d ON d.ScheduleObjectId = m.ScheduleObjectId
             JOIN tbl_Schedule s ON s.ObjectId = m.ScheduleObjectId
             WHERE m.ScheduleSetObjectId = @ScheduleSetObjectId AND ISNULL(m.Exclude, 0) = 0 AND ISNULL(s.IsHoliday, 0) = 0
               AND d.StartTime <= @minute AND @minute < d.EndTime
               AND (d.StartDate IS NULL OR d.StartDate <= @at) AND (d.EndDate IS NULL OR d.EndDate >= @day)
               AND 1 = CASE @weekday WHEN 1 THEN d.IsActiveSunday WHEN 2 THEN d.IsActiveMonday WHEN 3 THEN d.IsActiveTuesday
                                     WHEN 4 THEN d.IsActiveWednesday WHEN 5 THEN d.IsActiveThursday
                                     WHEN 6 THEN d.IsActiveFriday ELSE d.IsActiveSaturday END)
     AND NOT EXISTS (SELECT 1 FROM tbl_ScheduleSetMemberMap m JOIN tbl_ScheduleDetail d ON d.ScheduleObjectId = m.ScheduleObjectId
             WHERE m.ScheduleSetObjectId = @ScheduleSetObjectId AND m.Exclude = 1
               AND d.StartTime <= @minute AND @minute < d.EndTime
               AND (d.StartDate IS NULL OR d.StartDate <= @at) AND (d.EndDate IS NULL OR d.EndDate >= @day)
               AND 1 = CASE @weekday WHEN 1 THEN d.IsActiveSunday WHEN 2 THEN d.IsActiveMonday WHEN 3 THEN d.IsActiveTuesday
                                     WHEN 4 THEN d.IsActiveWednesday WHEN 5 THEN d.IsActiveThursday
                                     WHEN 6 THEN d.IsActiveFriday ELSE d.IsActiveSaturday END)
    SET @IsActive = 1
  RETURN 0
END
