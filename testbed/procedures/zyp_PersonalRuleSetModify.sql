-- Changes the columns of a personal rule set whose parameters were given.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50004 no personal rule set.
CREATE PROCEDURE dbo.zyp_PersonalRuleSetModify
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @IsEnabled bit = NULL,
  @Name nvarchar(64) = N'',
  @ScheduleSetObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @VoiceName nvarchar(64) = N'',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalRuleSet WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_PersonalRuleSet SET
    IsEnabled = ISNULL(@IsEnabled, IsEnabled),
    Name = CASE WHEN @Name = N'' THEN Name ELSE @Name END,
    ScheduleSetObjectId = CASE WHEN @ScheduleSetObjectId = @NoId THEN ScheduleSetObjectId ELSE @ScheduleSetObjectId END,
    VoiceName = CASE WHEN @VoiceName = N'' THEN VoiceName ELSE @VoiceName END
    WHERE ObjectId = @ObjectId
  RETURN 0
END
