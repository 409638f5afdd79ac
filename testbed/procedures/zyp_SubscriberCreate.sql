-- Makes a subscriber from a template subscriber (given by @TemplateObjectId, else @TemplateAlias,
-- else the first template by alias), with the values given; answers its new id in @ObjectId. The
-- template's credentials are copied without their values and must be changed at first use; an
-- extension given becomes the primary one.
-- Errors: 50001 no alias, 50002 the alias is taken, 50004 no such template.
CREATE PROCEDURE dbo.zyp_SubscriberCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @Alias nvarchar(64) = NULL,
  @BillingId nvarchar(64) = NULL,
  @ConversationTui nvarchar(64) = NULL,
  @DisplayName nvarchar(64) = NULL,
  @DtmfAccessId nvarchar(40) = NULL,
  @FirstName nvarchar(64) = NULL,
  @LastName nvarchar(64) = NULL,
  @VoiceName nvarchar(64) = NULL,
  @XferString nvarchar(64) = NULL,
  @EnablePersonalRules int = NULL,
  @IsSetForVmEnrollment int = NULL,
  @ListInDirectory int = NULL,
  @UseBriefPrompts int = NULL,
  @PromptSpeed smallint = NULL,
  @PromptVolume int = NULL,
  @Speed smallint = NULL,
  @Volume int = NULL,
  @TimeLastCall datetime = NULL,
  @TemplateAlias nvarchar(64) = NULL,
  @TemplateObjectId uniqueidentifier = NULL,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @template uniqueidentifier, @new uniqueidentifier
  IF @Alias IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF EXISTS (SELECT 1 FROM tbl_User WHERE Alias = @Alias)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  IF @TemplateObjectId IS NOT NULL
    SELECT @template = ObjectId FROM tbl_User WHERE ObjectId = @TemplateObjectId AND IsTemplate = 1
  ELSE IF @TemplateAlias IS NOT NULL
    SELECT @template = ObjectId FROM tbl_User WHERE Alias = @TemplateAlias AND IsTemplate = 1
  ELSE
    SELECT @template = MIN(ObjectId) FROM tbl_User WHERE IsTemplate = 1
  IF @template IS NULL
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  SET @new = NEWID()
  BEGIN TRAN
  INSERT INTO tbl_User (ObjectId, Alias, IsTemplate, HasMailbox, CreationTime,
    Address, AddressAfterRecord, AddressMode, BillingId, Building, CallAnswerTimeout, City, ClientMatterCode,
    ClockMode, ConfirmDeleteDeletedMessage, ConfirmDeleteMessage, ConfirmDeleteMultipleMessages, ConversationName,
    ConversationTui, ConversationVui, CosObjectId, Country, DelayAfterGreeting, DeletedMessageSortOrder, Department,
    EnableMessageLocator, EnablePersonalRules, EnableTts, EnAltGreetDontRingPhone, EnAltGreetPreventMsg,
    EnAltGreetPreventSkip, EncryptPrivateMessages, Exit_Action, ExitCallActionObjectId, Exit_TargetConversation,
    Exit_TargetHandlerObjectId, FirstDigitTimeout, ForcedAuthorizationCode, GreetByName, InterdigitDelay,
    IsClockMode24Hour, IsSetForVmEnrollment, JumpToMessagesOnLogin, Language, ListInDirectory, LocationObjectId,
    MediaSwitchObjectId, MessageLocatorSortOrder, MessageTypeMenu, NewMessageSortOrder, NewMessageStackOrder,
    PostalCode, PromptSpeed, PromptVolume, RecordUnknownCallerName, RepeatMenu, RingPrimaryPhoneFirst,
    RouteNDRToSender, SavedMessageSortOrder, SavedMessageStackOrder, SayAltGreetWarning, SayAni, SayCopiedNames,
    SayDistributionList, SayMsgNumber, SaySender, SaySenderExtension, SayTimestampAfter, SayTimestampBefore,
    SayTotalNew, SayTotalNewEmail, SayTotalNewFax, SayTotalNewVoice, SayTotalReceipts, SayTotalSaved,
    SendBroadcastMsg, SkipPasswordForKnownDevice, SpeechCompleteTimeout, SpeechIncompleteTimeout, Speed, State,
    TimeZone, Title, Undeletable, UpdateBroadcastMsg, UseBriefPrompts, UseDefaultLanguage, UseDefaultTimeZone, UseVui,
    VoiceNameRequired, Volume, XferString)
  SELECT @new, @Alias, 0, 1, GETDATE(),
    Address, AddressAfterRecord, AddressMode, BillingId, Building, CallAnswerTimeout, City, ClientMatterCode,
    ClockMode, ConfirmDeleteDeletedMessage, ConfirmDeleteMessage, ConfirmDeleteMultipleMessages, ConversationName,
    ConversationTui, ConversationVui, CosObjectId, Country, DelayAfterGreeting, DeletedMessageSortOrder, Department,
    EnableMessageLocator, EnablePersonalRules, EnableTts, EnAltGreetDontRingPhone, EnAltGreetPreventMsg,
    EnAltGreetPreventSkip, EncryptPrivateMessages, Exit_Action, ExitCallActionObjectId, Exit_TargetConversation,
    Exit_TargetHandlerObjectId, FirstDigitTimeout, ForcedAuthorizationCode, GreetByName, InterdigitDelay,
    IsClockMode24Hour, IsSetForVmEnrollment, JumpToMessagesOnLogin, Language, ListInDirectory, LocationObjectId,
    MediaSwitchObjectId, MessageLocatorSortOrder, MessageTypeMenu, NewMessageSortOrder, NewMessageStackOrder,
    PostalCode, PromptSpeed, PromptVolume, RecordUnknownCallerName, RepeatMenu, RingPrimaryPhoneFirst,
    RouteNDRToSender, SavedMessageSortOrder, SavedMessageStackOrder, SayAltGreetWarning, SayAni, SayCopiedNames,
    SayDistributionList, SayMsgNumber, SaySender, SaySenderExtension, SayTimestampAfter, SayTimestampBefore,
    SayTotalNew, SayTotalNewEmail, SayTotalNewFax, SayTotalNewVoice, SayTotalReceipts, SayTotalSaved,
    SendBroadcastMsg, SkipPasswordForKnownDevice, SpeechCompleteTimeout, SpeechIncompleteTimeout, Speed, State,
    TimeZone, Title, 0, UpdateBroadcastMsg, UseBriefPrompts, UseDefaultLanguage, UseDefaultTimeZone, UseVui,
    VoiceNameRequired, Volume, XferString
  FROM tbl_User WHERE ObjectId = @template
  UPDATE tbl_User SET
    BillingId = ISNULL(@BillingId, BillingId),
    ConversationTui = ISNULL(@ConversationTui, ConversationTui),
    DisplayName = ISNULL(@DisplayName, @Alias),
    DtmfAccessId = @DtmfAccessId,
    FirstName = @FirstName,
    LastName = @LastName,
    VoiceName = @VoiceName,
    XferString = ISNULL(@XferString, XferString),
    EnablePersonalRules = ISNULL(@EnablePersonalRules, EnablePersonalRules),
    IsSetForVmEnrollment = ISNULL(@IsSetForVmEnrollment, IsSetForVmEnrollment),
    ListInDirectory = ISNULL(@ListInDirectory, ListInDirectory),
    UseBriefPrompts = ISNULL(@UseBriefPrompts, UseBriefPrompts),
    PromptSpeed = ISNULL(@PromptSpeed, PromptSpeed),
    PromptVolume = ISNULL(@PromptVolume, PromptVolume),
    Speed = ISNULL(@Speed, Speed),
    Volume = ISNULL(@Volume, Volume),
    TimeLastCall = @TimeLastCall
  WHERE ObjectId = @new
  IF @DtmfAccessId IS NOT NULL
    INSERT INTO tbl_DtmfAccessId (ObjectId, DtmfAccessId, IdIndex, DisplayName, LocationObjectId, Parent_SubscriberObjectId)
    SELECT NEWID(), @DtmfAccessId, 0, 'Primary extension', LocationObjectId, @new FROM tbl_User WHERE ObjectId = @new
  INSERT INTO tbl_Credential (UserObjectId, Alias, CantChange, CredentialPolicyObjectId, Credentials, CredentialType,
    CredMustChange, DoesntExpire, HackCount, IsPrimary, Locked)
  SELECT @new, @Alias, CantChange, CredentialPolicyObjectId, NULL, CredentialType, 1, DoesntExpire, 0, IsPrimary, 0
  FROM tbl_Credential WHERE UserObjectId = @template
  COMMIT TRAN
  SET @ObjectId = @new
  RETURN 0
END
