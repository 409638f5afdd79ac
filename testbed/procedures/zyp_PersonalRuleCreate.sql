-- Creates a personal rule and gives its new id in @ObjectId.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50001 a required parameter is missing (@RuleIndex, @SubscriberObjectId,
-- @PersonalRuleSetObjectId), 50004 no subscriber, 50004 no personal rule set of that subscriber, 50002
-- personal rule exists already.
CREATE PROCEDURE dbo.zyp_PersonalRuleCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @AlwaysTriggerPage bit = NULL,
  @ClientMatterCode nvarchar(40) = N'',
  @DestCallActionObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @DestDtmfAccessIdObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @DestNotificationDeviceObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @DestPersonalDestinationGroupObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @DestPersonalDestinationObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @DestPhoneNumberObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @InMeeting smallint = -1,
  @IsInclusive smallint = -1,
  @IsInternal smallint = -1,
  @RingAllDestinationsAtOnce bit = NULL,
  @RuleIndex smallint = -1,
  @ScreenCall bit = NULL,
  @TimeRangeEnd int = -1,
  @TimeRangeIndicatesActiveHours int = -1,
  @TimeRangeStart int = -1,
  @PersonalRuleSetObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @SubscriberObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF (@RuleIndex IS NULL OR @RuleIndex = -1) OR (@SubscriberObjectId IS NULL OR @SubscriberObjectId = @NoId) OR (@PersonalRuleSetObjectId IS NULL OR @PersonalRuleSetObjectId = @NoId)
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_User WHERE ObjectId = @SubscriberObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalRuleSet WHERE ObjectId = @PersonalRuleSetObjectId AND SubscriberObjectId = @SubscriberObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @ObjectId IS NULL OR @ObjectId = @NoId
    SET @ObjectId = NEWID()
  IF EXISTS (SELECT 1 FROM tbl_PersonalRule WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  INSERT INTO tbl_PersonalRule (ObjectId, AlwaysTriggerPage, ClientMatterCode, DestCallActionObjectId, DestDtmfAccessIdObjectId, DestNotificationDeviceObjectId, DestPersonalDestinationGroupObjectId, DestPersonalDestinationObjectId, DestPhoneNumberObjectId, InMeeting, IsInclusive, IsInternal, RingAllDestinationsAtOnce, RuleIndex, ScreenCall, TimeRangeEnd, TimeRangeIndicatesActiveHours, TimeRangeStart, PersonalRuleSetObjectId, SubscriberObjectId)
    VALUES (@ObjectId, ISNULL(@AlwaysTriggerPage, 0), NULLIF(@ClientMatterCode, N''), NULLIF(@DestCallActionObjectId, @NoId), NULLIF(@DestDtmfAccessIdObjectId, @NoId), NULLIF(@DestNotificationDeviceObjectId, @NoId), NULLIF(@DestPersonalDestinationGroupObjectId, @NoId), NULLIF(@DestPersonalDestinationObjectId, @NoId), NULLIF(@DestPhoneNumberObjectId, @NoId), NULLIF(@InMeeting, -1), NULLIF(@IsInclusive, -1), NULLIF(@IsInternal, -1), ISNULL(@RingAllDestinationsAtOnce, 0), NULLIF(@RuleIndex, -1), ISNULL(@ScreenCall, 0), NULLIF(@TimeRangeEnd, -1), NULLIF(@TimeRangeIndicatesActiveHours, -1), NULLIF(@TimeRangeStart, -1), NULLIF(@PersonalRuleSetObjectId, @NoId), NULLIF(@SubscriberObjectId, @NoId))
  RETURN 0
END
