-- Deletes a schedule detail.
CREATE PROCEDURE dbo.zyp_ScheduleDetailDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleDetail WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(N'zyp_ScheduleDetailDelete: no schedule detail %s.', 16, 1, CAST(@ObjectId AS nvarchar(38)))
    RETURN 1
  END
  DELETE FROM tbl_ScheduleDetail WHERE ObjectId = @ObjectId
  RETURN 0
END
