-- Takes a schedule out of a schedule set. Both ids are needed: a set alone would name all
-- of its rows.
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
    RAISERROR(N'zyp_ScheduleSetMemberMapDelete: a required parameter is missing (@ScheduleObjectId, @ScheduleSetObjectId).', 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleSetMemberMap WHERE ScheduleSetObjectId = @ScheduleSetObjectId AND ScheduleObjectId = @ScheduleObjectId)
  BEGIN
    RAISERROR(N'zyp_ScheduleSetMemberMapDelete: schedule %s is not in schedule set %s.', 16, 1, CAST(@ScheduleObjectId AS nvarchar(38)), CAST(@ScheduleSetObjectId AS nvarchar(38)))
    RETURN 1
  END
  DELETE FROM tbl_ScheduleSetMemberMap WHERE ScheduleSetObjectId = @ScheduleSetObjectId AND ScheduleObjectId = @ScheduleObjectId
  RETURN 0
END
