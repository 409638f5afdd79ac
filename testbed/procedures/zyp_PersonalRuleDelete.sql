-- Deletes a personal rule and the rows that hang on it.
-- Errors: 50004 no personal rule.
CREATE PROCEDURE dbo.zyp_PersonalRuleDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalRule WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  BEGIN TRAN
  DELETE FROM tbl_PersonalRuleCaller WHERE PersonalRuleObjectId = @ObjectId
  DELETE FROM tbl_PersonalRule WHERE ObjectId = @ObjectId
  COMMIT TRAN
  RETURN 0
END
