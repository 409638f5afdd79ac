-- Puts a schedule into a schedule set, included or (@Exclude 1) excluded. The pair of set and
-- schedule names the row; a pair that is there already is refused.
-- Errors: 50001 a required parameter is missing (@ScheduleObjectId, @ScheduleSetObjectId), 50004 no
-- schedule set, 50004 no schedule, 50002 schedule is in schedule set already.
CREATE PROCEDURE dbo.zyp_ScheduleSetMemberMapCreate
  @ScheduleObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @ScheduleSetObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @Exclude bit = NULL,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF @ScheduleObjectId IS NULL OR @ScheduleObjectId = @NoId OR @ScheduleSetObjectId IS NULL OR @ScheduleSetObjectId = @NoId
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleSet WHERE ObjectId = @ScheduleSetObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_Schedule WHERE ObjectId = @ScheduleObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF EXISTS (SELECT 1 FROM tbl_ScheduleSetMemberMap WHERE ScheduleSetObjectId = @ScheduleSetObjectId AND ScheduleObjectId = @ScheduleObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  INSERT INTO tbl_ScheduleSetMemberMap (Exclude, ScheduleObjectId, ScheduleSetObjectId)
    VALUES (ISNULL(@Exclude, 0), @ScheduleObjectId, @ScheduleSetObjectId)
  RETURN 0
END
