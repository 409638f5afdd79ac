-- Deletes a personal rule set and the rows that hang on it.
-- Errors: 50004 no personal rule set.
CREATE PROCEDURE dbo.zyp_PersonalRuleSetDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalRuleSet WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  BEGIN TRAN
  DELETE FROM tbl_PersonalRuleCaller WHERE PersonalRuleObjectId IN (SELECT ObjectId FROM tbl_PersonalRule WHERE PersonalRuleSetObjectId = @ObjectId)
  DELETE FROM tbl_PersonalRule WHERE PersonalRuleSetObjectId = @ObjectId
  UPDATE tbl_Schedule SET Owner_PersonalRuleSetObjectId = NULL WHERE Owner_PersonalRuleSetObjectId = @ObjectId
  UPDATE tbl_ScheduleSet SET Owner_PersonalRuleSetObjectId = NULL WHERE Owner_PersonalRuleSetObjectId = @ObjectId
  DELETE FROM tbl_PersonalRuleSet WHERE ObjectId = @ObjectId
  COMMIT TRAN
  RETURN 0
END
