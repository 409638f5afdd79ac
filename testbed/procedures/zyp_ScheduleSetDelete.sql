-- Deletes a schedule set and the rows that hang on it.
CREATE PROCEDURE dbo.zyp_ScheduleSetDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleSet WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(N'zyp_ScheduleSetDelete: no schedule set %s.', 16, 1, CAST(@ObjectId AS nvarchar(38)))
    RETURN 1
  END
  BEGIN TRAN
  DELETE FROM tbl_ScheduleSetMemberMap WHERE ScheduleSetObjectId = @ObjectId
  UPDATE tbl_PersonalRuleSet SET ScheduleSetObjectId = NULL WHERE ScheduleSetObjectId = @ObjectId
  DELETE FROM tbl_ScheduleSet WHERE ObjectId = @ObjectId
  COMMIT TRAN
  RETURN 0
END
