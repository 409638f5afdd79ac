-- Creates a personal rule set and gives its new id in @ObjectId.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50001 a required parameter is missing (@Name, @SubscriberObjectId), 50004 no subscriber,
-- 50004 no schedule set, 50002 personal rule set exists already.
CREATE PROCEDURE dbo.zyp_PersonalRuleSetCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @IsEnabled bit = NULL,
  @Name nvarchar(64) = N'',
  @ScheduleSetObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @VoiceName nvarchar(64) = N'',
  @SubscriberObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF (@Name IS NULL OR @Name = N'') OR (@SubscriberObjectId IS NULL OR @SubscriberObjectId = @NoId)
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_User WHERE ObjectId = @SubscriberObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @ScheduleSetObjectId <> @NoId AND NOT EXISTS (SELECT 1 FROM tbl_ScheduleSet WHERE ObjectId = @ScheduleSetObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @ObjectId IS NULL OR @ObjectId = @NoId
    SET @ObjectId = NEWID()
  IF EXISTS (SELECT 1 FROM tbl_PersonalRuleSet WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  INSERT INTO tbl_PersonalRuleSet (ObjectId, IsEnabled, Name, ScheduleSetObjectId, VoiceName, SubscriberObjectId)
    VALUES (@ObjectId, ISNULL(@IsEnabled, 0), NULLIF(@Name, N''), NULLIF(@ScheduleSetObjectId, @NoId), NULLIF(@VoiceName, N''), NULLIF(@SubscriberObjectId, @NoId))
  RETURN 0
END
