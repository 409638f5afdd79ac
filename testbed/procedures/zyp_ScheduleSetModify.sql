-- Changes the columns of a schedule set whose parameters were given.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50004 no schedule set.
CREATE PROCEDURE dbo.zyp_ScheduleSetModify
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @DisplayName nvarchar(64) = N'',
  @Owner_LocationObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @Owner_PersonalRuleSetObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @Owner_SubscriberObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF NOT EXISTS (SELECT 1 FROM tbl_ScheduleSet WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_ScheduleSet SET
    DisplayName = CASE WHEN @DisplayName = N'' THEN DisplayName ELSE @DisplayName END,
    Owner_LocationObjectId = CASE WHEN @Owner_LocationObjectId = @NoId THEN Owner_LocationObjectId ELSE @Owner_LocationObjectId END,
    Owner_PersonalRuleSetObjectId = CASE WHEN @Owner_PersonalRuleSetObjectId = @NoId THEN Owner_PersonalRuleSetObjectId ELSE @Owner_PersonalRuleSetObjectId END,
    Owner_SubscriberObjectId = CASE WHEN @Owner_SubscriberObjectId = @NoId THEN Owner_SubscriberObjectId ELSE @Owner_SubscriberObjectId END
    WHERE ObjectId = @ObjectId
  RETURN 0
END
