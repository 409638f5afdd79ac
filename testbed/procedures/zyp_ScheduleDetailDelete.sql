-- Deletes a schedule detail.
-- Errors: 50004 no schedule detail.
CREATE PROCEDURE dbo.zyp_ScheduleDetailDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleDetail WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  DELETE FROM tbl_ScheduleDetail WHERE ObjectId = @ObjectId
  RETURN 0
END
