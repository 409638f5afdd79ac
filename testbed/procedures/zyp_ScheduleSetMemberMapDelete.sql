-- Takes a schedule out of a schedule set. Both ids are needed: a set alone would name all
-- of its rows.
-- Errors: 50001 a required parameter is missing (@ScheduleObjectId, @ScheduleSetObjectId), 50004
-- schedule is not in schedule set.
CREATE PROCEDURE dbo.zyp_ScheduleSetMemberMapDelete
  @ScheduleObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @ScheduleSetObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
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
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleSetMemberMap WHERE ScheduleSetObjectId = @ScheduleSetObjectId AND ScheduleObjectId = @ScheduleObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  DELETE FROM tbl_ScheduleSetMemberMap WHERE ScheduleSetObjectId = @ScheduleSetObjectId AND ScheduleObjectId = @ScheduleObjectId
  RETURN 0
END
