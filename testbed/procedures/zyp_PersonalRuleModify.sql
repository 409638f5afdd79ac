-- Changes the columns of a personal rule whose parameters were given.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50004 no personal rule.
CREATE PROCEDURE dbo.zyp_PersonalRuleModify
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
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
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalRule WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_PersonalRule SET
    AlwaysTriggerPage = ISNULL(@AlwaysTriggerPage, AlwaysTriggerPage),
    ClientMatterCode = CASE WHEN @ClientMatterCode = N'' THEN ClientMatterCode ELSE @ClientMatterCode END,
    DestCallActionObjectId = CASE WHEN @DestCallActionObjectId = @NoId THEN DestCallActionObjectId ELSE @DestCallActionObjectId END,
    DestDtmfAccessIdObjectId = CASE WHEN @DestDtmfAccessIdObjectId = @NoId THEN DestDtmfAccessIdObjectId ELSE @DestDtmfAccessIdObjectId END,
    DestNotificationDeviceObjectId = CASE WHEN @DestNotificationDeviceObjectId = @NoId THEN DestNotificationDeviceObjectId ELSE @DestNotificationDeviceObjectId END,
    DestPersonalDestinationGroupObjectId = CASE WHEN @DestPersonalDestinationGroupObjectId = @NoId THEN DestPersonalDestinationGroupObjectId ELSE @DestPersonalDestinationGroupObjectId END,
    DestPersonalDestinationObjectId = CASE WHEN @DestPersonalDestinationObjectId = @NoId THEN DestPersonalDestinationObjectId ELSE @DestPersonalDestinationObjectId END,
    DestPhoneNumberObjectId = CASE WHEN @DestPhoneNumberObjectId = @NoId THEN DestPhoneNumberObjectId ELSE @DestPhoneNumberObjectId END,
    InMeeting = CASE WHEN @InMeeting = -1 THEN InMeeting ELSE @InMeeting END,
    IsInclusive = CASE WHEN @IsInclusive = -1 THEN IsInclusive ELSE @IsInclusive END,
    IsInternal = CASE WHEN @IsInternal = -1 THEN IsInternal ELSE @IsInternal END,
    RingAllDestinationsAtOnce = ISNULL(@RingAllDestinationsAtOnce, RingAllDestinationsAtOnce),
    RuleIndex = CASE WHEN @RuleIndex = -1 THEN RuleIndex ELSE @RuleIndex END,
    ScreenCall = ISNULL(@ScreenCall, ScreenCall),
    TimeRangeEnd = CASE WHEN @TimeRangeEnd = -1 THEN TimeRangeEnd ELSE @TimeRangeEnd END,
    TimeRangeIndicatesActiveHours = CASE WHEN @TimeRangeIndicatesActiveHours = -1 THEN TimeRangeIndicatesActiveHours ELSE @TimeRangeIndicatesActiveHours END,
    TimeRangeStart = CASE WHEN @TimeRangeStart = -1 THEN TimeRangeStart ELSE @TimeRangeStart END
    WHERE ObjectId = @ObjectId
  RETURN 0
END
