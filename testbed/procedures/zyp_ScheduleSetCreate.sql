-- Creates a schedule set and gives its new id in @ObjectId.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50001 a required parameter is missing (@DisplayName), 50004 no location, 50004 no personal
-- rule set, 50004 no subscriber, 50002 schedule set exists already.
CREATE PROCEDURE dbo.zyp_ScheduleSetCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @DisplayName nvarchar(64) = N'',
  @Owner_LocationObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @Owner_PersonalRuleSetObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @Owner_SubscriberObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF (@DisplayName IS NULL OR @DisplayName = N'')
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF @Owner_LocationObjectId <> @NoId AND NOT EXISTS (SELECT 1 FROM tbl_Location WHERE ObjectId = @Owner_LocationObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @Owner_PersonalRuleSetObjectId <> @NoId AND NOT EXISTS (SELECT 1 FROM tbl_PersonalRuleSet WHERE ObjectId = @Owner_PersonalRuleSetObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @Owner_SubscriberObjectId <> @NoId AND NOT EXISTS (SELECT 1 FROM tbl_User WHERE ObjectId = @Owner_SubscriberObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @ObjectId IS NULL OR @ObjectId = @NoId
    SET @ObjectId = NEWID()
  IF EXISTS (SELECT 1 FROM tbl_ScheduleSet WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  INSERT INTO tbl_ScheduleSet (ObjectId, DisplayName, Owner_LocationObjectId, Owner_PersonalRuleSetObjectId, Owner_SubscriberObjectId)
    VALUES (@ObjectId, NULLIF(@DisplayName, N''), NULLIF(@Owner_LocationObjectId, @NoId), NULLIF(@Owner_PersonalRuleSetObjectId, @NoId), NULLIF(@Owner_SubscriberObjectId, @NoId))
  RETURN 0
END
