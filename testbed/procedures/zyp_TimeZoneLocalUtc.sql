-- Converts a local time of a time zone to UTC.
-- The rules of tbl_TimeZone as the platform keeps them: UTC = local time + Bias minutes, + DaylightBias
-- more while daylight time holds. Daylight time begins at DaylightStart* in local standard time and
-- ends at DaylightEnd* in local daylight time: the DayOfWeek (0 Sunday) of the Week-th week (5: the
-- last) of the Month, at the Hour. A zone without a start or end month keeps standard time.
-- Errors: 50001 no time or zone, 50004 no such zone.
CREATE PROCEDURE dbo.zyp_TimeZoneLocalUtc
  @LocalDateTime datetime = NULL,
  @TimeZoneId int = NULL,
  @UtcDateTime datetime = NULL OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @bias int, @dstBias int, @sm int, @sw int, @sd int, @sh int, @em int, @ew int, @ed int, @eh int
  DECLARE @year int, @first datetime, @start datetime, @end datetime, @inDst int
  IF @LocalDateTime IS NULL OR @TimeZoneId IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  SELECT @bias = Bias, @dstBias = ISNULL(DaylightBias, 0),
         @sm = ISNULL(DaylightStartMonth, 0), @sw = DaylightStartWeek, @sd = DaylightStartDayOfWeek, @sh = DaylightStartHour,
         @em = ISNULL(DaylightEndMonth, 0), @ew = DaylightEndWeek, @ed = DaylightEndDayOfWeek, @eh = DaylightEndHour
    FROM tbl_TimeZone WHERE TimeZoneId = @TimeZoneId AND LanguageCode = 1033
  IF @bias IS NULL
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  SET @inDst = 0
  IF @sm <> 0 AND @em <> 0
  BEGIN
    SET @year = DATEPART(year, @LocalDateTime)
    SET @first = DATEADD(month, @sm - 1, DATEADD(year, @year - 1900, '1900-01-01 00:00:00.000'))
    SET @start = DATEADD(day, (@sd - (DATEPART(weekday, @first) - 1) + 7) % 7 + (@sw - 1) * 7, @first)
    WHILE DATEPART(month, @start) <> @sm SET @start = DATEADD(day, -7, @start)
    SET @start = DATEADD(hour, @sh, @start)
    SET @first = DATEADD(month, @em - 1, DATEADD(year, @year - 1900, '1900-01-01 00:00:00.000'))
    SET @end = DATEADD(day, (@ed - (DATEPART(weekday, @first) - 1) + 7) % 7 + (@ew - 1) * 7, @first)
    WHILE DATEPART(month, @end) <> @em SET @end = DATEADD(day, -7, @end)
    SET @end = DATEADD(hour, @eh, @end)
    IF @start < @end
      SET @inDst = CASE WHEN @LocalDateTime >= @start AND @LocalDateTime < @end THEN 1 ELSE 0 END
    ELSE
      SET @inDst = CASE WHEN @LocalDateTime >= @start OR @LocalDateTime < @end THEN 1 ELSE 0 END
  END
  SET @UtcDateTime = DATEADD(minute, @bias + CASE WHEN @inDst = 1 THEN @dstBias ELSE 0 END, @LocalDateTime)
  RETURN 0
END
