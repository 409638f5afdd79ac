-- The directory database of the simulated server: one base table per object type and the vw_* views
-- our programs read. Declared types are SQL Server's, so the database client can give each column the
-- VARIANT type ADO gives it (sqlite3_column_decltype reaches through a view for a plain column reference;
-- every view column below is one).
--
-- Stored values: uniqueidentifier as TEXT '{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}' (upper case); datetime as
-- TEXT 'YYYY-MM-DD HH:MM:SS.fff'; bit as INTEGER 0/1; varbinary as BLOB; nvarchar as TEXT whose length in
-- UTF-16 units is at most n. Text and ids compare without regard to case, as the server's collation does.

CREATE TABLE tbl_Location (
  DialingDomainName nvarchar(64) COLLATE NOCASE,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfName nvarchar(40) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  SmtpDomain nvarchar(64) COLLATE NOCASE,
  DtmfAccessId nvarchar(40) COLLATE NOCASE,
  IsLocal bit,
  SchemaMajorVersion int,
  SchemaMinorVersion int,
  SchemaBuild int
);
CREATE TABLE tbl_MediaSwitch (
  PdmVtpPassword nvarchar(64) COLLATE NOCASE,
  PdmVtpUser nvarchar(64) COLLATE NOCASE,
  PdmVersion nvarchar(64) COLLATE NOCASE,
  MediaSwitchModelObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  DisplayName nvarchar(64) COLLATE NOCASE,
  LocationObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_MediaRemoteService (
  HostOrIPAddress nvarchar(64) COLLATE NOCASE,
  MediaSwitchObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Precedence int,
  Port int
);
CREATE TABLE tbl_SMPPProvider (
  IsEnabled bit,
  local_addr nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  TextName nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_Agency (
  AdministratorTemplateObjectId uniqueidentifier COLLATE NOCASE,
  ClientCOSObjectId uniqueidentifier COLLATE NOCASE,
  ClientTemplateObjectId uniqueidentifier COLLATE NOCASE,
  DisplayName nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL
);
CREATE TABLE tbl_AgencyExtensionRange (
  AgencyObjectId uniqueidentifier COLLATE NOCASE,
  MaxExtensionNumber nvarchar(40) COLLATE NOCASE,
  MinExtensionNumber nvarchar(40) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL
);
CREATE TABLE tbl_Cos (
  AccessCallRoutingRules bit,
  AccessFaxMail bit,
  AccessIMAP bit,
  AccessLiveReply bit,
  AccessTts bit,
  AccessVmi bit,
  AccessVui bit,
  CallHoldAvailable bit,
  CallScreenAvailable bit,
  CanRecordName bit,
  CanSendToPublicDl bit,
  DisplayName nvarchar(64) COLLATE NOCASE,
  EnableEnhancedSecurity bit,
  FaxRestrictionObjectId uniqueidentifier COLLATE NOCASE,
  ImapCanFetchMessageBody bit,
  ImapCanFetchPrivateMessageBody bit,
  ListInDirectoryStatus bit,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  MaxGreetingLength int,
  MaxMembersPVL int,
  MaxMsgLength int,
  MaxNameLength int,
  MaxPrivateDlists smallint,
  MovetoDeleteFolder bit,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  OutcallRestrictionObjectId uniqueidentifier COLLATE NOCASE,
  PersonalAdministrator bit,
  SendBroadcastMessage bit,
  UAAlternateExtensionAccess smallint,
  Undeletable bit,
  UpdateBroadcastMessage bit,
  WarnIntervalMsgEnd int,
  WarnMinMsgLength int,
  XferRestrictionObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_RestrictionTable (
  CreationTime datetime,
  DefaultBlocked bit,
  DisplayName nvarchar(64) COLLATE NOCASE,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  MaxDigits smallint,
  MinDigits smallint,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Undeletable bit
);
CREATE TABLE tbl_RestrictionPattern (
  Blocked bit,
  NumberPattern nvarchar(40) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  RestrictionTableObjectId uniqueidentifier COLLATE NOCASE,
  SequenceNumber smallint
);
CREATE TABLE tbl_CredentialPolicy (
  DisplayName nvarchar(64) COLLATE NOCASE,
  HackResetTime smallint,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  LockoutDuration smallint,
  MaxDays smallint,
  MaxHacks smallint,
  MinDuration int,
  MinLength smallint,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PrevCredCount smallint,
  TrivialCredChecking bit
);
CREATE TABLE tbl_User (
  Address nvarchar(256) COLLATE NOCASE,
  AddressAfterRecord bit,
  AddressMode smallint,
  Alias nvarchar(64) COLLATE NOCASE,
  AltFirstName nvarchar(64) COLLATE NOCASE,
  AltLastName nvarchar(64) COLLATE NOCASE,
  BillingId nvarchar(64) COLLATE NOCASE,
  Building nvarchar(64) COLLATE NOCASE,
  CallAnswerTimeout int,
  CallHandlerObjectId uniqueidentifier COLLATE NOCASE,
  City nvarchar(64) COLLATE NOCASE,
  ClientMatterCode nvarchar(40) COLLATE NOCASE,
  ClockMode smallint,
  ConfirmDeleteDeletedMessage bit,
  ConfirmDeleteMessage bit,
  ConfirmDeleteMultipleMessages bit,
  ConversationName nvarchar(64) COLLATE NOCASE,
  ConversationTui nvarchar(64) COLLATE NOCASE,
  ConversationVui nvarchar(64) COLLATE NOCASE,
  CosObjectId uniqueidentifier COLLATE NOCASE,
  Country nvarchar(64) COLLATE NOCASE,
  CreationTime datetime,
  DelayAfterGreeting int,
  DeletedMessageSortOrder smallint,
  Department nvarchar(64) COLLATE NOCASE,
  DirectoryId nvarchar(64) COLLATE NOCASE,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfAccessId nvarchar(40) COLLATE NOCASE,
  DtmfNameFirstLast nvarchar(40) COLLATE NOCASE,
  DtmfNameLastFirst nvarchar(40) COLLATE NOCASE,
  EmailAddress nvarchar(320) COLLATE NOCASE,
  EmployeeId nvarchar(64) COLLATE NOCASE,
  EnableMessageLocator bit,
  EnablePersonalRules bit,
  EnableTts bit,
  EnAltGreetDontRingPhone bit,
  EnAltGreetPreventMsg bit,
  EnAltGreetPreventSkip bit,
  EncryptPrivateMessages bit,
  EnhancedSecurityAlias nvarchar(64) COLLATE NOCASE,
  Exit_Action smallint,
  ExitCallActionObjectId uniqueidentifier COLLATE NOCASE,
  Exit_TargetConversation nvarchar(64) COLLATE NOCASE,
  Exit_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  FirstDigitTimeout int,
  FirstName nvarchar(64) COLLATE NOCASE,
  ForcedAuthorizationCode nvarchar(40) COLLATE NOCASE,
  GreetByName bit,
  Initials nvarchar(64) COLLATE NOCASE,
  InterdigitDelay int,
  IsClockMode24Hour bit,
  IsSetForVmEnrollment bit,
  IsTemplate bit,
  JumpToMessagesOnLogin bit,
  Language int,
  LastName nvarchar(64) COLLATE NOCASE,
  ListInDirectory bit,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  MailboxDn nvarchar(256) COLLATE NOCASE,
  Manager nvarchar(64) COLLATE NOCASE,
  MediaSwitchObjectId uniqueidentifier COLLATE NOCASE,
  MessageLocatorSortOrder smallint,
  MessageTypeMenu bit,
  NewMessageSortOrder smallint,
  NewMessageStackOrder nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PabLastImported datetime,
  PostalCode nvarchar(64) COLLATE NOCASE,
  PromptSpeed smallint,
  PromptVolume int,
  RecordUnknownCallerName bit,
  RepeatMenu int,
  RingPrimaryPhoneFirst bit,
  RouteNDRToSender bit,
  SavedMessageSortOrder smallint,
  SavedMessageStackOrder nvarchar(64) COLLATE NOCASE,
  SayAltGreetWarning bit,
  SayAni bit,
  SayCopiedNames bit,
  SayDistributionList bit,
  SayMsgNumber bit,
  SaySender bit,
  SaySenderExtension bit,
  SayTimestampAfter bit,
  SayTimestampBefore bit,
  SayTotalNew bit,
  SayTotalNewEmail bit,
  SayTotalNewFax bit,
  SayTotalNewVoice bit,
  SayTotalReceipts bit,
  SayTotalSaved bit,
  SendBroadcastMsg bit,
  SkipPasswordForKnownDevice bit,
  SpeechCompleteTimeout int,
  SpeechIncompleteTimeout int,
  Speed smallint,
  State nvarchar(64) COLLATE NOCASE,
  SynchScheduleObjectId uniqueidentifier COLLATE NOCASE,
  TimeLastCall datetime,
  TimeZone int,
  Title nvarchar(64) COLLATE NOCASE,
  Undeletable bit,
  UpdateBroadcastMsg bit,
  UseBriefPrompts bit,
  UseDefaultLanguage bit,
  UseDefaultTimeZone bit,
  UseVui bit,
  VoiceName nvarchar(64) COLLATE NOCASE,
  VoiceNameRequired bit,
  Volume int,
  XferString nvarchar(64) COLLATE NOCASE,
  SmtpAddress nvarchar(320) COLLATE NOCASE,
  HasMailbox bit
);
CREATE TABLE tbl_Credential (
  Alias nvarchar(64) COLLATE NOCASE,
  CantChange bit,
  CredentialPolicyObjectId uniqueidentifier COLLATE NOCASE,
  Credentials varbinary(256),
  CredentialType int,
  CredMustChange bit,
  DoesntExpire bit,
  HackCount int,
  IsPrimary bit,
  Locked bit,
  TimeChanged datetime,
  TimeLastHack datetime,
  TimeLockout datetime,
  UserObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_SmtpAddress (
  Alias nvarchar(64) COLLATE NOCASE,
  IsPrimary bit,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  Object_ContactObjectId uniqueidentifier COLLATE NOCASE,
  Object_DistributionListObjectId uniqueidentifier COLLATE NOCASE,
  Object_PersonalGroupObjectId uniqueidentifier COLLATE NOCASE,
  Object_UserObjectId uniqueidentifier COLLATE NOCASE,
  SmtpAddress nvarchar(320) COLLATE NOCASE
);
CREATE TABLE tbl_DtmfAccessId (
  CallPickupTimeout smallint,
  ClientMatterCode nvarchar(40) COLLATE NOCASE,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfAccessId nvarchar(40) COLLATE NOCASE,
  IdIndex int,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Parent_ContactObjectId uniqueidentifier COLLATE NOCASE,
  Parent_DistributionListObjectId uniqueidentifier COLLATE NOCASE,
  Parent_HandlerObjectId uniqueidentifier COLLATE NOCASE,
  Parent_LocationObjectId uniqueidentifier COLLATE NOCASE,
  Parent_SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  TransmitForcedAuthorizationCode bit
);
CREATE TABLE tbl_PhoneNumber (
  AutoLogon bit,
  CallPickupTimeout smallint,
  ClientMatterCode nvarchar(40) COLLATE NOCASE,
  DialablePhoneNumber nvarchar(40) COLLATE NOCASE,
  DisplayName nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Owner_ContactObjectId uniqueidentifier COLLATE NOCASE,
  PhoneNumber nvarchar(40) COLLATE NOCASE,
  PhoneType smallint,
  SearchablePhoneNumber nvarchar(40) COLLATE NOCASE,
  TransmitForcedAuthorizationCode bit,
  Owner_UserObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_VmsCertificate (
  CreationTime datetime,
  EncryptionPublicKey nvarchar(1024) COLLATE NOCASE,
  LocationVMSObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL
);
CREATE TABLE tbl_Mailbox (
  IsPrimary bit,
  LastGuiAccessTime datetime,
  LastTuiAccessTime datetime,
  MailboxId nvarchar(64) COLLATE NOCASE,
  MailboxPassword nvarchar(64) COLLATE NOCASE,
  MailboxStoreObjectId uniqueidentifier COLLATE NOCASE,
  UserObjectId uniqueidentifier COLLATE NOCASE,
  WebdavUrl nvarchar(256) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  MailboxStoreType int,
  RequiredSecurity int,
  ServiceAlias nvarchar(64) COLLATE NOCASE,
  ServicePassword varbinary(256)
);
CREATE TABLE tbl_CallHandler (
  AfterMessage_Action smallint,
  AfterMessageCallActionObjectId uniqueidentifier COLLATE NOCASE,
  AfterMessage_TargetConversation nvarchar(64) COLLATE NOCASE,
  AfterMessage_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  CreationTime datetime,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfAccessId nvarchar(40) COLLATE NOCASE,
  EditMsg bit,
  IsPrimary bit,
  IsTemplate bit,
  Language int,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  MaxMsgLen int,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  OneKeyDelay int,
  Recipient_DistributionListObjectId uniqueidentifier COLLATE NOCASE,
  Recipient_SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  ScheduleSetObjectId uniqueidentifier COLLATE NOCASE,
  SendUrgentMsg smallint,
  StreamFileObjectId uniqueidentifier COLLATE NOCASE,
  TimeZone int,
  Undeletable bit,
  VoiceName nvarchar(64) COLLATE NOCASE,
  UseCallLanguage bit,
  MediaSwitchObjectId uniqueidentifier COLLATE NOCASE,
  UseDefaultLanguage bit,
  ObjectType smallint
);
CREATE TABLE tbl_CallAction (
  Action smallint,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  TargetConversation nvarchar(64) COLLATE NOCASE,
  TargetHandlerObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_Greeting (
  AfterGreeting_Action smallint,
  AfterGreeting_TargetConversation nvarchar(64) COLLATE NOCASE,
  AfterGreeting_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  CallHandlerObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  GreetingType nvarchar(64) COLLATE NOCASE NOT NULL,
  IgnoreDigits bit,
  PlayWhat smallint,
  RepromptDelay smallint,
  Reprompts smallint,
  TimeExpires datetime
);
CREATE TABLE tbl_GreetingStreamFile (
  CallHandlerObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  GreetingType nvarchar(64) COLLATE NOCASE NOT NULL,
  LanguageCode int NOT NULL,
  StreamFile nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_MenuEntry (
  Action smallint,
  CallHandlerObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Locked bit,
  TargetConversation nvarchar(64) COLLATE NOCASE,
  TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  TouchtoneKey nvarchar(40) COLLATE NOCASE NOT NULL
);
CREATE TABLE tbl_TransferOption (
  Action smallint,
  CallHandlerObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Extension nvarchar(40) COLLATE NOCASE,
  MediaSwitchObjectId uniqueidentifier COLLATE NOCASE,
  RnaAction smallint,
  TimeExpires datetime,
  TransferAnnounce bit,
  TransferConfirm bit,
  TransferDtDetect bit,
  TransferHoldingMode smallint,
  TransferIntroduce bit,
  TransferOptionType nvarchar(64) COLLATE NOCASE NOT NULL,
  TransferRings smallint,
  TransferScreening bit,
  TransferType smallint,
  UsePrimaryExtension bit
);
CREATE TABLE tbl_InterviewHandler (
  AfterMessage_Action smallint,
  AfterMessageCallActionObjectId uniqueidentifier COLLATE NOCASE,
  AfterMessage_TargetConversation nvarchar(64) COLLATE NOCASE,
  AfterMessage_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  CreationTime datetime,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfAccessId nvarchar(40) COLLATE NOCASE,
  Language int,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Recipient_DistributionListObjectId uniqueidentifier COLLATE NOCASE,
  Recipient_SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  SendUrgentMsg smallint,
  StreamFileObjectId uniqueidentifier COLLATE NOCASE,
  Undeletable bit,
  VoiceName nvarchar(64) COLLATE NOCASE,
  UseCallLanguage bit,
  ObjectType smallint
);
CREATE TABLE tbl_InterviewHandlerQuestion (
  InterviewHandlerObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  IsActive bit,
  MaxMsgLength smallint,
  QuestionNumber smallint NOT NULL,
  StreamText nvarchar(512) COLLATE NOCASE,
  VoiceFile nvarchar(64) COLLATE NOCASE,
  StreamPath nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_DirectoryHandler (
  AutoRoute bit,
  CreationTime datetime,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfAccessId nvarchar(40) COLLATE NOCASE,
  EndDialDelay smallint,
  Exit_Action smallint,
  Exit_TargetConversation nvarchar(64) COLLATE NOCASE,
  Exit_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  ExitCallActionObjectId uniqueidentifier COLLATE NOCASE,
  Language int,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  MaxMatches smallint,
  MenuStyle bit,
  NoInput_Action smallint,
  NoInput_TargetConversation nvarchar(64) COLLATE NOCASE,
  NoInput_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  NoInputCallActionObjectId uniqueidentifier COLLATE NOCASE,
  NoSelection_Action smallint,
  NoSelection_TargetConversation nvarchar(64) COLLATE NOCASE,
  NoSelection_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  NoSelectionCallActionObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PlayAllNames bit,
  SayExtension bit,
  SearchByFirstName bit,
  SearchScope smallint,
  SearchScopeObjectId uniqueidentifier COLLATE NOCASE,
  StartDialDelay smallint,
  StreamFileObjectId uniqueidentifier COLLATE NOCASE,
  Tries smallint,
  Undeletable bit,
  UseStarToExit bit,
  VoiceName nvarchar(64) COLLATE NOCASE,
  Zero_Action smallint,
  Zero_TargetConversation nvarchar(64) COLLATE NOCASE,
  Zero_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  ZeroCallActionObjectId uniqueidentifier COLLATE NOCASE,
  UseCallLanguage bit,
  UseDefaultLanguage bit,
  VoiceEnabled bit,
  ObjectType smallint
);
CREATE TABLE tbl_DistributionList (
  Alias nvarchar(64) COLLATE NOCASE,
  AltName nvarchar(64) COLLATE NOCASE,
  CreationTime datetime,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfAccessId nvarchar(40) COLLATE NOCASE,
  DtmfName nvarchar(40) COLLATE NOCASE,
  IsPublic bit,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Undeletable bit,
  VoiceName nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_DistributionListMember (
  DistributionListObjectId uniqueidentifier COLLATE NOCASE,
  MemberDistributionListObjectId uniqueidentifier COLLATE NOCASE,
  MemberUserObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Alias nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_Contact (
  Alias nvarchar(64) COLLATE NOCASE,
  AltFirstName nvarchar(64) COLLATE NOCASE,
  AltLastName nvarchar(64) COLLATE NOCASE,
  AmisDisableOutbound bit,
  DirectoryId nvarchar(64) COLLATE NOCASE,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfAccessId nvarchar(40) COLLATE NOCASE,
  DtmfNameFirstLast nvarchar(40) COLLATE NOCASE,
  DtmfNameLastFirst nvarchar(40) COLLATE NOCASE,
  FirstName nvarchar(64) COLLATE NOCASE,
  LastName nvarchar(64) COLLATE NOCASE,
  ListInDirectory bit,
  LocationObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  RemoteMailAddress nvarchar(256) COLLATE NOCASE,
  TransferRings smallint,
  TransferType smallint,
  VoiceName nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_PersonalGroup (
  Alias nvarchar(64) COLLATE NOCASE,
  DisplayName nvarchar(64) COLLATE NOCASE,
  DtmfName nvarchar(40) COLLATE NOCASE,
  IsVoiceMailList bit,
  NumericId nvarchar(40) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  UserObjectId uniqueidentifier COLLATE NOCASE,
  VoiceName nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_PersonalGroupMember (
  MemberContactObjectId uniqueidentifier COLLATE NOCASE,
  MemberDistributionListObjectId uniqueidentifier COLLATE NOCASE,
  MemberPersonalContactObjectId uniqueidentifier COLLATE NOCASE,
  MemberPersonalGroupObjectId uniqueidentifier COLLATE NOCASE,
  MemberUserObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PersonalGroupObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_PersonalContact (
  ClientMatterCode nvarchar(40) COLLATE NOCASE,
  DisplayName nvarchar(64) COLLATE NOCASE,
  EmailAddress nvarchar(320) COLLATE NOCASE,
  FirstName nvarchar(64) COLLATE NOCASE,
  LastName nvarchar(64) COLLATE NOCASE,
  NickName nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  UserObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_PersonalContactPhone (
  DialablePhoneNumber nvarchar(40) COLLATE NOCASE,
  PersonalContactObjectId uniqueidentifier COLLATE NOCASE,
  PhoneNumber nvarchar(40) COLLATE NOCASE,
  PhoneType smallint,
  SearchablePhoneNumber nvarchar(40) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL
);
CREATE TABLE tbl_NotificationDevice (
  Active bit,
  AfterDialDigits nvarchar(40) COLLATE NOCASE,
  BusyRetryInterval int,
  Conversation nvarchar(64) COLLATE NOCASE,
  DetectTransferLoop bit,
  DeviceName nvarchar(64) COLLATE NOCASE,
  DialDelay int,
  DisplayName nvarchar(64) COLLATE NOCASE,
  MaxBody int,
  MaxSubject int,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PhoneNumber nvarchar(40) COLLATE NOCASE,
  PromptForId bit,
  RetriesOnBusy int,
  RetriesOnRna int,
  RingsToWait int,
  RnaRetryInterval int,
  SendCount bit,
  SMPPProviderObjectId uniqueidentifier COLLATE NOCASE,
  SmtpAddress nvarchar(320) COLLATE NOCASE,
  StaticText nvarchar(1024) COLLATE NOCASE,
  SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  TransmitForcedAuthorizationCode bit,
  Type int,
  WaitConnect bit,
  SendCallerId bit,
  SendPcaLink bit,
  MediaSwitchObjectId uniqueidentifier COLLATE NOCASE,
  Undeletable bit,
  RecipientAddress nvarchar(320) COLLATE NOCASE,
  SenderAddress nvarchar(320) COLLATE NOCASE
);
CREATE TABLE tbl_PersonalRuleSet (
  IsEnabled bit,
  Name nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  ScheduleSetObjectId uniqueidentifier COLLATE NOCASE,
  SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  VoiceName nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_PersonalRule (
  AlwaysTriggerPage bit,
  ClientMatterCode nvarchar(40) COLLATE NOCASE,
  DestCallActionObjectId uniqueidentifier COLLATE NOCASE,
  DestDtmfAccessIdObjectId uniqueidentifier COLLATE NOCASE,
  DestNotificationDeviceObjectId uniqueidentifier COLLATE NOCASE,
  DestPersonalDestinationGroupObjectId uniqueidentifier COLLATE NOCASE,
  DestPersonalDestinationObjectId uniqueidentifier COLLATE NOCASE,
  DestPhoneNumberObjectId uniqueidentifier COLLATE NOCASE,
  InMeeting smallint,
  IsInclusive smallint,
  IsInternal smallint,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PersonalRuleSetObjectId uniqueidentifier COLLATE NOCASE,
  RingAllDestinationsAtOnce bit,
  RuleIndex smallint,
  ScreenCall bit,
  SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  TimeRangeEnd int,
  TimeRangeIndicatesActiveHours int,
  TimeRangeStart int
);
CREATE TABLE tbl_PersonalRuleCaller (
  CallerANI nvarchar(40) COLLATE NOCASE,
  CallerContactObjectId uniqueidentifier COLLATE NOCASE,
  CallerPersonalContactObjectId uniqueidentifier COLLATE NOCASE,
  CallerPersonalGroupObjectId uniqueidentifier COLLATE NOCASE,
  CallerUserObjectId uniqueidentifier COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PersonalRuleObjectId uniqueidentifier COLLATE NOCASE,
  SubscriberObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_PersonalDestination (
  CallPickupTimeout int,
  DetectTransferLoop bit,
  Name nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PhoneNumber nvarchar(40) COLLATE NOCASE,
  SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  TransmitForcedAuthorizationCode bit
);
CREATE TABLE tbl_PersonalDestinationGroup (
  Name nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  SubscriberObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_PersonalDestinationGroupItem (
  DestDtmfAccessIdObjectId uniqueidentifier COLLATE NOCASE,
  DestNotificationDeviceObjectId uniqueidentifier COLLATE NOCASE,
  DestPersonalDestinationObjectId uniqueidentifier COLLATE NOCASE,
  DestPhoneNumberObjectId uniqueidentifier COLLATE NOCASE,
  ItemIndex smallint,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  PersonalDestinationGroupObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_Schedule (
  DisplayName nvarchar(64) COLLATE NOCASE,
  EndDate datetime,
  IsHoliday bit,
  LastModified datetime,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Owner_LocationObjectId uniqueidentifier COLLATE NOCASE,
  Owner_PersonalRuleSetObjectId uniqueidentifier COLLATE NOCASE,
  Owner_SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  StartDate datetime
);
CREATE TABLE tbl_ScheduleDetail (
  EndDate datetime,
  EndTime int,
  IsActiveFriday bit,
  IsActiveMonday bit,
  IsActiveSaturday bit,
  IsActiveSunday bit,
  IsActiveThursday bit,
  IsActiveTuesday bit,
  IsActiveWednesday bit,
  LastModified datetime,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  ScheduleObjectId uniqueidentifier COLLATE NOCASE,
  StartDate datetime,
  StartTime int,
  Subject nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_ScheduleSet (
  DisplayName nvarchar(64) COLLATE NOCASE,
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Owner_LocationObjectId uniqueidentifier COLLATE NOCASE,
  Owner_PersonalRuleSetObjectId uniqueidentifier COLLATE NOCASE,
  Owner_SubscriberObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_ScheduleSetMemberMap (
  Exclude bit,
  ScheduleObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  ScheduleSetObjectId uniqueidentifier COLLATE NOCASE NOT NULL
);
CREATE TABLE tbl_TimeZone (
  Bias int,
  DaylightBias int,
  DaylightEndDayOfWeek smallint,
  DaylightEndHour smallint,
  DaylightEndMonth smallint,
  DaylightEndWeek smallint,
  DaylightStartDayOfWeek smallint,
  DaylightStartHour smallint,
  DaylightStartMonth smallint,
  DaylightStartWeek smallint,
  DisplayName nvarchar(64) COLLATE NOCASE,
  LanguageCode int NOT NULL,
  TimeZoneId int NOT NULL
);
CREATE TABLE tbl_NotificationMWI (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  DisplayName nvarchar(64) COLLATE NOCASE,
  MWIExtension nvarchar(40) COLLATE NOCASE,
  MWIOn bit,
  MediaSwitchObjectId uniqueidentifier COLLATE NOCASE,
  SubscriberObjectId uniqueidentifier COLLATE NOCASE,
  UsePrimaryExtension bit
);
CREATE TABLE tbl_NotificationRule (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  DisplayName nvarchar(64) COLLATE NOCASE,
  FailRuleObjectId uniqueidentifier COLLATE NOCASE,
  InitialDelay int,
  NotificationDeviceObjectId uniqueidentifier COLLATE NOCASE,
  RepeatInterval int,
  RepeatNotify bit,
  ScheduleSetObjectId uniqueidentifier COLLATE NOCASE,
  SubscriberObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_NotificationRuleCriteria (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  NotificationRuleObjectId uniqueidentifier COLLATE NOCASE,
  NotificationCriteria int
);
CREATE TABLE tbl_NotificationRuleEvent (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  NotificationRuleObjectId uniqueidentifier COLLATE NOCASE,
  NotificationEvent int
);
CREATE TABLE tbl_RoutingRule (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  DisplayName nvarchar(64) COLLATE NOCASE,
  Condition nvarchar(256) COLLATE NOCASE,
  Flags int,
  LanguageCode int,
  Route_TargetConversation nvarchar(64) COLLATE NOCASE,
  Route_TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  Route_TargetHandlerObjectType int,
  RuleIndex int,
  State smallint,
  Target nvarchar(64) COLLATE NOCASE,
  Type smallint
);
CREATE TABLE tbl_Role (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  RoleName nvarchar(64) COLLATE NOCASE
);
CREATE TABLE tbl_Policy (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  UserObjectId uniqueidentifier COLLATE NOCASE,
  RoleObjectId uniqueidentifier COLLATE NOCASE,
  TargetHandlerObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_Privilege (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  UserObjectId uniqueidentifier COLLATE NOCASE,
  ResourceType int,
  TargetHandlerObjectId uniqueidentifier COLLATE NOCASE,
  TargetVmsObjectId uniqueidentifier COLLATE NOCASE,
  TargetAgencyObjectId uniqueidentifier COLLATE NOCASE
);
CREATE TABLE tbl_MailboxStore (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  Alias nvarchar(64) COLLATE NOCASE,
  Server nvarchar(64) COLLATE NOCASE,
  MailDatabase nvarchar(64) COLLATE NOCASE,
  Mounted bit
);
CREATE TABLE tbl_Configuration (
  ObjectId uniqueidentifier COLLATE NOCASE NOT NULL,
  ParentId uniqueidentifier COLLATE NOCASE,
  Name nvarchar(64) COLLATE NOCASE,
  FullName nvarchar(512) COLLATE NOCASE,
  Type int,
  Value nvarchar(1024) COLLATE NOCASE
);

CREATE VIEW vw_Agency AS SELECT
  AdministratorTemplateObjectId,
  ClientCOSObjectId,
  ClientTemplateObjectId,
  DisplayName,
  ObjectId
FROM tbl_Agency;

CREATE VIEW vw_AgencyExtensionRange AS SELECT
  AgencyObjectId,
  MaxExtensionNumber,
  MinExtensionNumber,
  ObjectId
FROM tbl_AgencyExtensionRange;

CREATE VIEW vw_CallAction AS SELECT
  Action,
  ObjectId,
  TargetConversation,
  TargetHandlerObjectId
FROM tbl_CallAction;

CREATE VIEW vw_CallHandler AS SELECT
  AfterMessage_Action,
  AfterMessageCallActionObjectId,
  AfterMessage_TargetConversation,
  AfterMessage_TargetHandlerObjectId,
  CreationTime,
  DisplayName,
  DtmfAccessId,
  EditMsg,
  IsPrimary,
  IsTemplate,
  Language,
  LocationObjectId,
  MaxMsgLen,
  ObjectId,
  OneKeyDelay,
  Recipient_DistributionListObjectId,
  Recipient_SubscriberObjectId,
  ScheduleSetObjectId,
  SendUrgentMsg,
  StreamFileObjectId,
  TimeZone,
  Undeletable,
  VoiceName,
  UseCallLanguage,
  MediaSwitchObjectId,
  UseDefaultLanguage
FROM tbl_CallHandler;

CREATE VIEW vw_CallHandlerNonPrimary AS SELECT
  AfterMessage_Action,
  AfterMessageCallActionObjectId,
  AfterMessage_TargetConversation,
  AfterMessage_TargetHandlerObjectId,
  CreationTime,
  DisplayName,
  DtmfAccessId,
  EditMsg,
  IsPrimary,
  IsTemplate,
  Language,
  LocationObjectId,
  MaxMsgLen,
  ObjectId,
  OneKeyDelay,
  Recipient_DistributionListObjectId,
  Recipient_SubscriberObjectId,
  ScheduleSetObjectId,
  SendUrgentMsg,
  StreamFileObjectId,
  TimeZone,
  Undeletable,
  VoiceName,
  UseCallLanguage,
  MediaSwitchObjectId,
  UseDefaultLanguage
FROM tbl_CallHandler
WHERE IsPrimary = 0;

CREATE VIEW vw_CallHandlerPrimary AS SELECT
  AfterMessage_Action,
  AfterMessageCallActionObjectId,
  AfterMessage_TargetConversation,
  AfterMessage_TargetHandlerObjectId,
  CreationTime,
  DisplayName,
  DtmfAccessId,
  EditMsg,
  IsPrimary,
  IsTemplate,
  Language,
  LocationObjectId,
  MaxMsgLen,
  ObjectId,
  OneKeyDelay,
  Recipient_DistributionListObjectId,
  Recipient_SubscriberObjectId,
  ScheduleSetObjectId,
  SendUrgentMsg,
  StreamFileObjectId,
  TimeZone,
  Undeletable,
  VoiceName,
  UseCallLanguage,
  MediaSwitchObjectId,
  UseDefaultLanguage
FROM tbl_CallHandler
WHERE IsPrimary = 1;

CREATE VIEW vw_Configuration AS SELECT
  ObjectId,
  ParentId,
  Name,
  FullName,
  Type,
  Value
FROM tbl_Configuration;

CREATE VIEW vw_Contact AS SELECT
  Alias,
  AltFirstName,
  AltLastName,
  AmisDisableOutbound,
  DirectoryId,
  DisplayName,
  DtmfAccessId,
  DtmfNameFirstLast,
  DtmfNameLastFirst,
  FirstName,
  LastName,
  ListInDirectory,
  LocationObjectId,
  ObjectId,
  RemoteMailAddress,
  TransferRings,
  TransferType,
  VoiceName
FROM tbl_Contact;

CREATE VIEW vw_Cos AS SELECT
  AccessCallRoutingRules,
  AccessFaxMail,
  AccessIMAP,
  AccessLiveReply,
  AccessTts,
  AccessVmi,
  AccessVui,
  CallHoldAvailable,
  CallScreenAvailable,
  CanRecordName,
  CanSendToPublicDl,
  DisplayName,
  EnableEnhancedSecurity,
  FaxRestrictionObjectId,
  ImapCanFetchMessageBody,
  ImapCanFetchPrivateMessageBody,
  ListInDirectoryStatus,
  LocationObjectId,
  MaxGreetingLength,
  MaxMembersPVL,
  MaxMsgLength,
  MaxNameLength,
  MaxPrivateDlists,
  MovetoDeleteFolder,
  ObjectId,
  OutcallRestrictionObjectId,
  PersonalAdministrator,
  SendBroadcastMessage,
  UAAlternateExtensionAccess,
  Undeletable,
  UpdateBroadcastMessage,
  WarnIntervalMsgEnd,
  WarnMinMsgLength,
  XferRestrictionObjectId
FROM tbl_Cos;

CREATE VIEW vw_Credential AS SELECT
  Alias,
  CantChange,
  CredentialPolicyObjectId,
  Credentials,
  CredentialType,
  CredMustChange,
  DoesntExpire,
  HackCount,
  IsPrimary,
  Locked,
  TimeChanged,
  TimeLastHack,
  TimeLockout,
  UserObjectId
FROM tbl_Credential;

CREATE VIEW vw_CredentialPolicy AS SELECT
  DisplayName,
  HackResetTime,
  LocationObjectId,
  LockoutDuration,
  MaxDays,
  MaxHacks,
  MinDuration,
  MinLength,
  ObjectId,
  PrevCredCount,
  TrivialCredChecking
FROM tbl_CredentialPolicy;

CREATE VIEW vw_CurrentPrivileges AS SELECT
  ObjectId,
  UserObjectId,
  ResourceType,
  TargetHandlerObjectId,
  TargetVmsObjectId,
  TargetAgencyObjectId
FROM tbl_Privilege;

CREATE VIEW vw_DirectoryHandler AS SELECT
  AutoRoute,
  CreationTime,
  DisplayName,
  DtmfAccessId,
  EndDialDelay,
  Exit_Action,
  Exit_TargetConversation,
  Exit_TargetHandlerObjectId,
  ExitCallActionObjectId,
  Language,
  LocationObjectId,
  MaxMatches,
  MenuStyle,
  NoInput_Action,
  NoInput_TargetConversation,
  NoInput_TargetHandlerObjectId,
  NoInputCallActionObjectId,
  NoSelection_Action,
  NoSelection_TargetConversation,
  NoSelection_TargetHandlerObjectId,
  NoSelectionCallActionObjectId,
  ObjectId,
  PlayAllNames,
  SayExtension,
  SearchByFirstName,
  SearchScope,
  SearchScopeObjectId,
  StartDialDelay,
  StreamFileObjectId,
  Tries,
  Undeletable,
  UseStarToExit,
  VoiceName,
  Zero_Action,
  Zero_TargetConversation,
  Zero_TargetHandlerObjectId,
  ZeroCallActionObjectId,
  UseCallLanguage,
  UseDefaultLanguage,
  VoiceEnabled
FROM tbl_DirectoryHandler;

CREATE VIEW vw_DistributionList AS SELECT
  Alias,
  AltName,
  CreationTime,
  DisplayName,
  DtmfAccessId,
  DtmfName,
  IsPublic,
  LocationObjectId,
  ObjectId,
  Undeletable,
  VoiceName
FROM tbl_DistributionList;

CREATE VIEW vw_DistributionListMember AS SELECT
  DistributionListObjectId,
  MemberDistributionListObjectId,
  MemberUserObjectId,
  ObjectId,
  Alias
FROM tbl_DistributionListMember;

CREATE VIEW vw_DtmfAccessId AS SELECT
  CallPickupTimeout,
  ClientMatterCode,
  DisplayName,
  DtmfAccessId,
  IdIndex,
  LocationObjectId,
  ObjectId,
  Parent_ContactObjectId,
  Parent_DistributionListObjectId,
  Parent_HandlerObjectId,
  Parent_LocationObjectId,
  Parent_SubscriberObjectId,
  TransmitForcedAuthorizationCode
FROM tbl_DtmfAccessId;

CREATE VIEW vw_Greeting AS SELECT
  AfterGreeting_Action,
  AfterGreeting_TargetConversation,
  AfterGreeting_TargetHandlerObjectId,
  CallHandlerObjectId,
  GreetingType,
  IgnoreDigits,
  PlayWhat,
  RepromptDelay,
  Reprompts,
  TimeExpires
FROM tbl_Greeting;

CREATE VIEW vw_GreetingStreamFile AS SELECT
  CallHandlerObjectId,
  GreetingType,
  LanguageCode,
  StreamFile
FROM tbl_GreetingStreamFile;

CREATE VIEW vw_Handler AS
  SELECT ObjectId, ObjectType, DisplayName FROM tbl_CallHandler
  UNION ALL SELECT ObjectId, ObjectType, DisplayName FROM tbl_InterviewHandler
  UNION ALL SELECT ObjectId, ObjectType, DisplayName FROM tbl_DirectoryHandler;

CREATE VIEW vw_InterviewHandler AS SELECT
  AfterMessage_Action,
  AfterMessageCallActionObjectId,
  AfterMessage_TargetConversation,
  AfterMessage_TargetHandlerObjectId,
  CreationTime,
  DisplayName,
  DtmfAccessId,
  Language,
  LocationObjectId,
  ObjectId,
  Recipient_DistributionListObjectId,
  Recipient_SubscriberObjectId,
  SendUrgentMsg,
  StreamFileObjectId,
  Undeletable,
  VoiceName,
  UseCallLanguage
FROM tbl_InterviewHandler;

CREATE VIEW vw_InterviewHandlerQuestion AS SELECT
  InterviewHandlerObjectId,
  IsActive,
  MaxMsgLength,
  QuestionNumber,
  StreamText,
  VoiceFile,
  StreamPath
FROM tbl_InterviewHandlerQuestion;

CREATE VIEW vw_localvms AS SELECT
  ObjectId,
  DisplayName,
  SchemaMajorVersion,
  SchemaMinorVersion,
  SchemaBuild
FROM tbl_Location
WHERE IsLocal = 1;

CREATE VIEW vw_LocationVms AS SELECT
  DialingDomainName,
  DisplayName,
  DtmfName,
  ObjectId,
  SmtpDomain,
  DtmfAccessId
FROM tbl_Location;

CREATE VIEW vw_Mailbox AS SELECT
  MailboxId,
  UserObjectId,
  MailboxStoreObjectId
FROM tbl_Mailbox;

CREATE VIEW vw_MailboxMap AS SELECT
  IsPrimary,
  LastGuiAccessTime,
  LastTuiAccessTime,
  MailboxId,
  MailboxPassword,
  MailboxStoreObjectId,
  UserObjectId,
  WebdavUrl
FROM tbl_Mailbox;

CREATE VIEW vw_MailboxStoreMap AS SELECT
  ObjectId,
  Alias,
  Server,
  MailDatabase,
  Mounted
FROM tbl_MailboxStore;

CREATE VIEW vw_MediaRemoteService AS SELECT
  HostOrIPAddress,
  MediaSwitchObjectId,
  ObjectId,
  Precedence,
  Port
FROM tbl_MediaRemoteService;

CREATE VIEW vw_MediaSwitch AS SELECT
  PdmVtpPassword,
  PdmVtpUser,
  PdmVersion,
  MediaSwitchModelObjectId,
  ObjectId,
  DisplayName
FROM tbl_MediaSwitch;

CREATE VIEW vw_MenuEntry AS SELECT
  Action,
  CallHandlerObjectId,
  Locked,
  TargetConversation,
  TargetHandlerObjectId,
  TouchtoneKey
FROM tbl_MenuEntry;

CREATE VIEW vw_NotificationDevice AS SELECT
  Active,
  AfterDialDigits,
  BusyRetryInterval,
  Conversation,
  DetectTransferLoop,
  DeviceName,
  DialDelay,
  DisplayName,
  MaxBody,
  MaxSubject,
  ObjectId,
  PhoneNumber,
  PromptForId,
  RetriesOnBusy,
  RetriesOnRna,
  RingsToWait,
  RnaRetryInterval,
  SendCount,
  SMPPProviderObjectId,
  SmtpAddress,
  StaticText,
  SubscriberObjectId,
  TransmitForcedAuthorizationCode,
  Type,
  WaitConnect,
  SendCallerId,
  SendPcaLink,
  MediaSwitchObjectId,
  Undeletable
FROM tbl_NotificationDevice;

CREATE VIEW vw_NotificationDeviceConversation AS SELECT
  AfterDialDigits,
  BusyRetryInterval,
  Conversation,
  DetectTransferLoop,
  DeviceName,
  DialDelay,
  DisplayName,
  MaxBody,
  MaxSubject,
  MediaSwitchObjectId,
  ObjectId,
  PhoneNumber,
  PromptForId,
  RetriesOnBusy,
  RetriesOnRna,
  RingsToWait,
  RnaRetryInterval,
  SubscriberObjectId,
  TransmitForcedAuthorizationCode,
  Undeletable,
  WaitConnect,
  Active
FROM tbl_NotificationDevice
WHERE Type = 1;

CREATE VIEW vw_NotificationDevicePager AS SELECT
  AfterDialDigits,
  BusyRetryInterval,
  DeviceName,
  DialDelay,
  DisplayName,
  MaxBody,
  MaxSubject,
  MediaSwitchObjectId,
  ObjectId,
  PhoneNumber,
  RetriesOnBusy,
  RetriesOnRna,
  RingsToWait,
  RnaRetryInterval,
  SendCallerId,
  SendCount,
  SubscriberObjectId,
  TransmitForcedAuthorizationCode,
  Undeletable,
  WaitConnect,
  Active
FROM tbl_NotificationDevice
WHERE Type = 2;

CREATE VIEW vw_NotificationDeviceSMS AS SELECT
  DeviceName,
  DisplayName,
  MaxBody,
  MaxSubject,
  ObjectId,
  RecipientAddress,
  SendCallerId,
  SendCount,
  SenderAddress,
  SMPPProviderObjectId,
  StaticText,
  SubscriberObjectId,
  Undeletable,
  Active
FROM tbl_NotificationDevice
WHERE Type = 5;

CREATE VIEW vw_NotificationDeviceSMTP AS SELECT
  DeviceName,
  DisplayName,
  MaxBody,
  MaxSubject,
  ObjectId,
  PhoneNumber,
  SendCallerId,
  SendCount,
  SendPcaLink,
  SmtpAddress,
  StaticText,
  SubscriberObjectId,
  Undeletable,
  Active
FROM tbl_NotificationDevice
WHERE Type = 4;

CREATE VIEW vw_NotificationMWI AS SELECT
  ObjectId,
  DisplayName,
  MWIExtension,
  MWIOn,
  MediaSwitchObjectId,
  SubscriberObjectId,
  UsePrimaryExtension
FROM tbl_NotificationMWI;

CREATE VIEW vw_NotificationRule AS SELECT
  ObjectId,
  DisplayName,
  FailRuleObjectId,
  InitialDelay,
  NotificationDeviceObjectId,
  RepeatInterval,
  RepeatNotify,
  ScheduleSetObjectId,
  SubscriberObjectId
FROM tbl_NotificationRule;

CREATE VIEW vw_NotificationRuleCriteria AS SELECT
  ObjectId,
  NotificationRuleObjectId,
  NotificationCriteria
FROM tbl_NotificationRuleCriteria;

CREATE VIEW vw_NotificationRuleEvent AS SELECT
  ObjectId,
  NotificationRuleObjectId,
  NotificationEvent
FROM tbl_NotificationRuleEvent;

CREATE VIEW vw_PersonalContact AS SELECT
  ClientMatterCode,
  DisplayName,
  EmailAddress,
  FirstName,
  LastName,
  NickName,
  ObjectId,
  UserObjectId
FROM tbl_PersonalContact;

CREATE VIEW vw_PersonalContactPhone AS SELECT
  DialablePhoneNumber,
  PersonalContactObjectId,
  PhoneNumber,
  PhoneType,
  SearchablePhoneNumber
FROM tbl_PersonalContactPhone;

CREATE VIEW vw_PersonalContactPhoneNumber AS SELECT
  c.ClientMatterCode AS ClientMatterCode,
  p.DialablePhoneNumber AS DialablePhoneNumber,
  c.DisplayName AS DisplayName,
  c.EmailAddress AS EmailAddress,
  c.FirstName AS FirstName,
  c.LastName AS LastName,
  c.NickName AS NickName,
  p.PersonalContactObjectId AS PersonalContactObjectId,
  p.PhoneNumber AS PhoneNumber,
  p.PhoneType AS PhoneType,
  p.SearchablePhoneNumber AS SearchablePhoneNumber,
  c.UserObjectId AS UserObjectId
FROM tbl_PersonalContact c JOIN tbl_PersonalContactPhone p ON p.PersonalContactObjectId = c.ObjectId;

CREATE VIEW vw_PersonalDestination AS SELECT
  CallPickupTimeout,
  DetectTransferLoop,
  Name,
  ObjectId,
  PhoneNumber,
  SubscriberObjectId,
  TransmitForcedAuthorizationCode
FROM tbl_PersonalDestination;

CREATE VIEW vw_PersonalDestinationGroup AS SELECT
  Name,
  ObjectId,
  SubscriberObjectId
FROM tbl_PersonalDestinationGroup;

CREATE VIEW vw_PersonalDestinationGroupItem AS SELECT
  DestDtmfAccessIdObjectId,
  DestNotificationDeviceObjectId,
  DestPersonalDestinationObjectId,
  DestPhoneNumberObjectId,
  ItemIndex,
  ObjectId,
  PersonalDestinationGroupObjectId
FROM tbl_PersonalDestinationGroupItem;

CREATE VIEW vw_PersonalGroup AS SELECT
  Alias,
  DisplayName,
  DtmfName,
  IsVoiceMailList,
  NumericId,
  ObjectId,
  UserObjectId,
  VoiceName
FROM tbl_PersonalGroup;

CREATE VIEW vw_PersonalGroupMember AS SELECT
  MemberContactObjectId,
  MemberDistributionListObjectId,
  MemberPersonalContactObjectId,
  MemberPersonalGroupObjectId,
  MemberUserObjectId,
  ObjectId,
  PersonalGroupObjectId
FROM tbl_PersonalGroupMember;

CREATE VIEW vw_PersonalRule AS SELECT
  AlwaysTriggerPage,
  ClientMatterCode,
  DestCallActionObjectId,
  DestDtmfAccessIdObjectId,
  DestNotificationDeviceObjectId,
  DestPersonalDestinationGroupObjectId,
  DestPersonalDestinationObjectId,
  DestPhoneNumberObjectId,
  InMeeting,
  IsInclusive,
  IsInternal,
  ObjectId,
  PersonalRuleSetObjectId,
  RingAllDestinationsAtOnce,
  RuleIndex,
  ScreenCall,
  SubscriberObjectId,
  TimeRangeEnd,
  TimeRangeIndicatesActiveHours,
  TimeRangeStart
FROM tbl_PersonalRule;

CREATE VIEW vw_PersonalRuleCaller AS SELECT
  CallerANI,
  CallerContactObjectId,
  CallerPersonalContactObjectId,
  CallerPersonalGroupObjectId,
  CallerUserObjectId,
  ObjectId,
  PersonalRuleObjectId,
  SubscriberObjectId
FROM tbl_PersonalRuleCaller;

CREATE VIEW vw_PersonalRuleSet AS SELECT
  IsEnabled,
  Name,
  ObjectId,
  ScheduleSetObjectId,
  SubscriberObjectId,
  VoiceName
FROM tbl_PersonalRuleSet;

CREATE VIEW vw_PersonalVoiceMailList AS SELECT
  Alias,
  DisplayName,
  DtmfName,
  NumericId,
  ObjectId,
  UserObjectId,
  VoiceName
FROM tbl_PersonalGroup
WHERE IsVoiceMailList = 1;

CREATE VIEW vw_PersonalVoiceMailListMember AS SELECT
  m.MemberDistributionListObjectId AS MemberDistributionListObjectId,
  m.MemberPersonalGroupObjectId AS MemberPersonalVoiceMailListObjectId,
  m.MemberUserObjectId AS MemberSubscriberObjectId,
  m.ObjectId AS ObjectId,
  m.PersonalGroupObjectId AS PersonalVoiceMailListObjectId
FROM tbl_PersonalGroupMember m JOIN tbl_PersonalGroup g ON g.ObjectId = m.PersonalGroupObjectId
WHERE g.IsVoiceMailList = 1;

CREATE VIEW vw_PhoneNumber AS SELECT
  AutoLogon,
  CallPickupTimeout,
  ClientMatterCode,
  DialablePhoneNumber,
  DisplayName,
  ObjectId,
  Owner_ContactObjectId,
  PhoneNumber,
  PhoneType,
  SearchablePhoneNumber,
  TransmitForcedAuthorizationCode,
  Owner_UserObjectId
FROM tbl_PhoneNumber;

CREATE VIEW vw_Policy AS SELECT
  ObjectId,
  UserObjectId,
  RoleObjectId,
  TargetHandlerObjectId
FROM tbl_Policy;

CREATE VIEW vw_RestrictionPattern AS SELECT
  Blocked,
  NumberPattern,
  ObjectId,
  RestrictionTableObjectId,
  SequenceNumber
FROM tbl_RestrictionPattern;

CREATE VIEW vw_RestrictionTable AS SELECT
  CreationTime,
  DefaultBlocked,
  DisplayName,
  LocationObjectId,
  MaxDigits,
  MinDigits,
  ObjectId,
  Undeletable
FROM tbl_RestrictionTable;

CREATE VIEW vw_Role AS SELECT
  ObjectId,
  RoleName
FROM tbl_Role;

CREATE VIEW vw_RoutingRule AS SELECT
  ObjectId,
  DisplayName,
  Condition,
  Flags,
  LanguageCode,
  Route_TargetConversation,
  Route_TargetHandlerObjectId,
  Route_TargetHandlerObjectType,
  RuleIndex,
  State,
  Target,
  Type
FROM tbl_RoutingRule;

CREATE VIEW vw_Schedule AS SELECT
  DisplayName,
  EndDate,
  IsHoliday,
  LastModified,
  ObjectId,
  Owner_LocationObjectId,
  Owner_PersonalRuleSetObjectId,
  Owner_SubscriberObjectId,
  StartDate
FROM tbl_Schedule;

CREATE VIEW vw_ScheduleDetail AS SELECT
  EndDate,
  EndTime,
  IsActiveFriday,
  IsActiveMonday,
  IsActiveSaturday,
  IsActiveSunday,
  IsActiveThursday,
  IsActiveTuesday,
  IsActiveWednesday,
  LastModified,
  ObjectId,
  ScheduleObjectId,
  StartDate,
  StartTime,
  Subject
FROM tbl_ScheduleDetail;

CREATE VIEW vw_ScheduleSet AS SELECT
  DisplayName,
  ObjectId,
  Owner_LocationObjectId,
  Owner_PersonalRuleSetObjectId,
  Owner_SubscriberObjectId
FROM tbl_ScheduleSet;

CREATE VIEW vw_ScheduleSetMemberMap AS SELECT
  Exclude,
  ScheduleObjectId,
  ScheduleSetObjectId
FROM tbl_ScheduleSetMemberMap;

CREATE VIEW vw_ScopeDistributionListMember AS SELECT
  DistributionListObjectId,
  MemberUserObjectId
FROM tbl_DistributionListMember
WHERE MemberUserObjectId IS NOT NULL;

CREATE VIEW vw_SMPPProvider AS SELECT
  IsEnabled,
  local_addr,
  ObjectId,
  TextName
FROM tbl_SMPPProvider;

CREATE VIEW vw_SmtpAddress AS SELECT
  Alias,
  IsPrimary,
  LocationObjectId,
  Object_ContactObjectId,
  Object_DistributionListObjectId,
  Object_PersonalGroupObjectId,
  Object_UserObjectId,
  SmtpAddress
FROM tbl_SmtpAddress;

CREATE VIEW vw_Subscriber AS SELECT
  Address,
  AddressAfterRecord,
  AddressMode,
  Alias,
  AltFirstName,
  AltLastName,
  BillingId,
  Building,
  CallAnswerTimeout,
  CallHandlerObjectId,
  City,
  ClientMatterCode,
  ClockMode,
  ConfirmDeleteDeletedMessage,
  ConfirmDeleteMessage,
  ConfirmDeleteMultipleMessages,
  ConversationName,
  ConversationTui,
  ConversationVui,
  CosObjectId,
  Country,
  CreationTime,
  DelayAfterGreeting,
  DeletedMessageSortOrder,
  Department,
  DirectoryId,
  DisplayName,
  DtmfAccessId,
  DtmfNameFirstLast,
  DtmfNameLastFirst,
  EmailAddress,
  EmployeeId,
  EnableMessageLocator,
  EnablePersonalRules,
  EnableTts,
  EnAltGreetDontRingPhone,
  EnAltGreetPreventMsg,
  EnAltGreetPreventSkip,
  EncryptPrivateMessages,
  EnhancedSecurityAlias,
  Exit_Action,
  ExitCallActionObjectId,
  Exit_TargetConversation,
  Exit_TargetHandlerObjectId,
  FirstDigitTimeout,
  FirstName,
  ForcedAuthorizationCode,
  GreetByName,
  Initials,
  InterdigitDelay,
  IsClockMode24Hour,
  IsSetForVmEnrollment,
  IsTemplate,
  JumpToMessagesOnLogin,
  Language,
  LastName,
  ListInDirectory,
  LocationObjectId,
  MailboxDn,
  Manager,
  MediaSwitchObjectId,
  MessageLocatorSortOrder,
  MessageTypeMenu,
  NewMessageSortOrder,
  NewMessageStackOrder,
  ObjectId,
  PabLastImported,
  PostalCode,
  PromptSpeed,
  PromptVolume,
  RecordUnknownCallerName,
  RepeatMenu,
  RingPrimaryPhoneFirst,
  RouteNDRToSender,
  SavedMessageSortOrder,
  SavedMessageStackOrder,
  SayAltGreetWarning,
  SayAni,
  SayCopiedNames,
  SayDistributionList,
  SayMsgNumber,
  SaySender,
  SaySenderExtension,
  SayTimestampAfter,
  SayTimestampBefore,
  SayTotalNew,
  SayTotalNewEmail,
  SayTotalNewFax,
  SayTotalNewVoice,
  SayTotalReceipts,
  SayTotalSaved,
  SendBroadcastMsg,
  SkipPasswordForKnownDevice,
  SpeechCompleteTimeout,
  SpeechIncompleteTimeout,
  Speed,
  State,
  SynchScheduleObjectId,
  TimeLastCall,
  TimeZone,
  Title,
  Undeletable,
  UpdateBroadcastMsg,
  UseBriefPrompts,
  UseDefaultLanguage,
  UseDefaultTimeZone,
  UseVui,
  VoiceName,
  VoiceNameRequired,
  Volume,
  XferString,
  SmtpAddress
FROM tbl_User
WHERE HasMailbox = 1;

CREATE VIEW vw_TimeZone AS SELECT
  Bias,
  DaylightBias,
  DaylightEndDayOfWeek,
  DaylightEndHour,
  DaylightEndMonth,
  DaylightEndWeek,
  DaylightStartDayOfWeek,
  DaylightStartHour,
  DaylightStartMonth,
  DaylightStartWeek,
  DisplayName,
  LanguageCode,
  TimeZoneId
FROM tbl_TimeZone;

CREATE VIEW vw_TransferOption AS SELECT
  Action,
  CallHandlerObjectId,
  Extension,
  MediaSwitchObjectId,
  RnaAction,
  TimeExpires,
  TransferAnnounce,
  TransferConfirm,
  TransferDtDetect,
  TransferHoldingMode,
  TransferIntroduce,
  TransferOptionType,
  TransferRings,
  TransferScreening,
  TransferType,
  UsePrimaryExtension
FROM tbl_TransferOption;

CREATE VIEW vw_User AS SELECT
  Address,
  Alias,
  AltFirstName,
  AltLastName,
  BillingId,
  Building,
  City,
  CosObjectId,
  Country,
  CreationTime,
  Department,
  DirectoryId,
  DisplayName,
  DtmfAccessId,
  DtmfNameFirstLast,
  DtmfNameLastFirst,
  EmailAddress,
  EmployeeId,
  EnhancedSecurityAlias,
  FirstName,
  Initials,
  IsTemplate,
  Language,
  LastName,
  LocationObjectId,
  MailboxDn,
  Manager,
  ObjectId,
  PabLastImported,
  PostalCode,
  RouteNDRToSender,
  State,
  TimeZone,
  Title,
  UseDefaultLanguage,
  UseDefaultTimeZone,
  VoiceName
FROM tbl_User;

CREATE VIEW vw_UserMailboxMap AS SELECT
  m.IsPrimary AS IsPrimary,
  m.LastGuiAccessTime AS LastGuiAccessTime,
  m.LastTuiAccessTime AS LastTuiAccessTime,
  m.MailboxId AS MailboxId,
  m.MailboxPassword AS MailboxPassword,
  m.MailboxStoreType AS MailboxStoreType,
  s.MailDatabase AS MailDatabase,
  s.Server AS MailServer,
  s.Mounted AS MailStoreMounted,
  m.RequiredSecurity AS RequiredSecurity,
  u.RouteNDRToSender AS RouteNDRToSender,
  m.ServiceAlias AS ServiceAlias,
  m.ServicePassword AS ServicePassword,
  m.UserObjectId AS UserObjectId
FROM tbl_Mailbox m
  JOIN tbl_MailboxStore s ON s.ObjectId = m.MailboxStoreObjectId
  JOIN tbl_User u ON u.ObjectId = m.UserObjectId;

CREATE VIEW vw_VmsCertificate AS SELECT
  CreationTime,
  EncryptionPublicKey,
  LocationVMSObjectId,
  ObjectId
FROM tbl_VmsCertificate;

-- Stored procedures (zyp_*) live in the database itself, one row each: its name and its T-SQL text as
-- created ("CREATE PROCEDURE name @p type [= default] [OUTPUT], ... AS body"). The database client runs
-- them; they are added with the operations that call them.
CREATE TABLE zy_procedures (name TEXT PRIMARY KEY COLLATE NOCASE, definition TEXT NOT NULL);
-- Calls counted by the test procedures (zyp_TestRetry), by the name the caller gives.
CREATE TABLE zy_test_calls (name nvarchar(64) PRIMARY KEY COLLATE NOCASE, calls int NOT NULL);

-- Keys and indexes: made after the rows are in (make-server loads faster that way).
CREATE UNIQUE INDEX pk_Location ON tbl_Location (ObjectId);
CREATE UNIQUE INDEX pk_MediaSwitch ON tbl_MediaSwitch (ObjectId);
CREATE UNIQUE INDEX pk_MediaRemoteService ON tbl_MediaRemoteService (ObjectId);
CREATE UNIQUE INDEX pk_SMPPProvider ON tbl_SMPPProvider (ObjectId);
CREATE UNIQUE INDEX pk_Agency ON tbl_Agency (ObjectId);
CREATE UNIQUE INDEX pk_AgencyExtensionRange ON tbl_AgencyExtensionRange (ObjectId);
CREATE UNIQUE INDEX pk_Cos ON tbl_Cos (ObjectId);
CREATE UNIQUE INDEX pk_RestrictionTable ON tbl_RestrictionTable (ObjectId);
CREATE UNIQUE INDEX pk_RestrictionPattern ON tbl_RestrictionPattern (ObjectId);
CREATE UNIQUE INDEX pk_CredentialPolicy ON tbl_CredentialPolicy (ObjectId);
CREATE UNIQUE INDEX pk_User ON tbl_User (ObjectId);
CREATE UNIQUE INDEX pk_DtmfAccessId ON tbl_DtmfAccessId (ObjectId);
CREATE UNIQUE INDEX pk_PhoneNumber ON tbl_PhoneNumber (ObjectId);
CREATE UNIQUE INDEX pk_VmsCertificate ON tbl_VmsCertificate (ObjectId);
CREATE UNIQUE INDEX pk_Mailbox ON tbl_Mailbox (ObjectId);
CREATE UNIQUE INDEX pk_CallHandler ON tbl_CallHandler (ObjectId);
CREATE UNIQUE INDEX pk_CallAction ON tbl_CallAction (ObjectId);
CREATE UNIQUE INDEX pk_Greeting ON tbl_Greeting (CallHandlerObjectId, GreetingType);
CREATE UNIQUE INDEX pk_GreetingStreamFile ON tbl_GreetingStreamFile (CallHandlerObjectId, GreetingType, LanguageCode);
CREATE UNIQUE INDEX pk_MenuEntry ON tbl_MenuEntry (CallHandlerObjectId, TouchtoneKey);
CREATE UNIQUE INDEX pk_TransferOption ON tbl_TransferOption (CallHandlerObjectId, TransferOptionType);
CREATE UNIQUE INDEX pk_InterviewHandler ON tbl_InterviewHandler (ObjectId);
CREATE UNIQUE INDEX pk_InterviewHandlerQuestion ON tbl_InterviewHandlerQuestion (InterviewHandlerObjectId, QuestionNumber);
CREATE UNIQUE INDEX pk_DirectoryHandler ON tbl_DirectoryHandler (ObjectId);
CREATE UNIQUE INDEX pk_DistributionList ON tbl_DistributionList (ObjectId);
CREATE UNIQUE INDEX pk_DistributionListMember ON tbl_DistributionListMember (ObjectId);
CREATE UNIQUE INDEX pk_Contact ON tbl_Contact (ObjectId);
CREATE UNIQUE INDEX pk_PersonalGroup ON tbl_PersonalGroup (ObjectId);
CREATE UNIQUE INDEX pk_PersonalGroupMember ON tbl_PersonalGroupMember (ObjectId);
CREATE UNIQUE INDEX pk_PersonalContact ON tbl_PersonalContact (ObjectId);
CREATE UNIQUE INDEX pk_PersonalContactPhone ON tbl_PersonalContactPhone (ObjectId);
CREATE UNIQUE INDEX pk_NotificationDevice ON tbl_NotificationDevice (ObjectId);
CREATE UNIQUE INDEX pk_PersonalRuleSet ON tbl_PersonalRuleSet (ObjectId);
CREATE UNIQUE INDEX pk_PersonalRule ON tbl_PersonalRule (ObjectId);
CREATE UNIQUE INDEX pk_PersonalRuleCaller ON tbl_PersonalRuleCaller (ObjectId);
CREATE UNIQUE INDEX pk_PersonalDestination ON tbl_PersonalDestination (ObjectId);
CREATE UNIQUE INDEX pk_PersonalDestinationGroup ON tbl_PersonalDestinationGroup (ObjectId);
CREATE UNIQUE INDEX pk_PersonalDestinationGroupItem ON tbl_PersonalDestinationGroupItem (ObjectId);
CREATE UNIQUE INDEX pk_Schedule ON tbl_Schedule (ObjectId);
CREATE UNIQUE INDEX pk_ScheduleDetail ON tbl_ScheduleDetail (ObjectId);
CREATE UNIQUE INDEX pk_ScheduleSet ON tbl_ScheduleSet (ObjectId);
CREATE UNIQUE INDEX pk_ScheduleSetMemberMap ON tbl_ScheduleSetMemberMap (ScheduleSetObjectId, ScheduleObjectId);
CREATE UNIQUE INDEX pk_TimeZone ON tbl_TimeZone (TimeZoneId, LanguageCode);
CREATE UNIQUE INDEX pk_NotificationMWI ON tbl_NotificationMWI (ObjectId);
CREATE UNIQUE INDEX pk_NotificationRule ON tbl_NotificationRule (ObjectId);
CREATE UNIQUE INDEX pk_NotificationRuleCriteria ON tbl_NotificationRuleCriteria (ObjectId);
CREATE UNIQUE INDEX pk_NotificationRuleEvent ON tbl_NotificationRuleEvent (ObjectId);
CREATE UNIQUE INDEX pk_RoutingRule ON tbl_RoutingRule (ObjectId);
CREATE UNIQUE INDEX pk_Role ON tbl_Role (ObjectId);
CREATE UNIQUE INDEX pk_Policy ON tbl_Policy (ObjectId);
CREATE UNIQUE INDEX pk_Privilege ON tbl_Privilege (ObjectId);
CREATE UNIQUE INDEX pk_MailboxStore ON tbl_MailboxStore (ObjectId);
CREATE UNIQUE INDEX pk_Configuration ON tbl_Configuration (ObjectId);
CREATE INDEX ix_User_Alias ON tbl_User (Alias);
CREATE INDEX ix_User_CallHandlerObjectId ON tbl_User (CallHandlerObjectId);
CREATE INDEX ix_Credential_UserObjectId ON tbl_Credential (UserObjectId);
CREATE INDEX ix_SmtpAddress_Object_UserObjectId ON tbl_SmtpAddress (Object_UserObjectId);
CREATE INDEX ix_SmtpAddress_SmtpAddress ON tbl_SmtpAddress (SmtpAddress);
CREATE INDEX ix_DtmfAccessId_Parent_SubscriberObjectId ON tbl_DtmfAccessId (Parent_SubscriberObjectId);
CREATE INDEX ix_DtmfAccessId_DtmfAccessId ON tbl_DtmfAccessId (DtmfAccessId);
CREATE INDEX ix_PhoneNumber_Owner_UserObjectId ON tbl_PhoneNumber (Owner_UserObjectId);
CREATE INDEX ix_Mailbox_UserObjectId ON tbl_Mailbox (UserObjectId);
CREATE INDEX ix_Policy_TargetHandlerObjectId ON tbl_Policy (TargetHandlerObjectId);
CREATE INDEX ix_DistributionListMember_DistributionListObjectId ON tbl_DistributionListMember (DistributionListObjectId);
CREATE INDEX ix_PersonalGroup_UserObjectId ON tbl_PersonalGroup (UserObjectId);
CREATE INDEX ix_PersonalGroupMember_PersonalGroupObjectId ON tbl_PersonalGroupMember (PersonalGroupObjectId);
CREATE INDEX ix_PersonalContact_UserObjectId ON tbl_PersonalContact (UserObjectId);
CREATE INDEX ix_PersonalContactPhone_PersonalContactObjectId ON tbl_PersonalContactPhone (PersonalContactObjectId);
CREATE INDEX ix_NotificationDevice_SubscriberObjectId ON tbl_NotificationDevice (SubscriberObjectId);
CREATE INDEX ix_NotificationRuleCriteria_NotificationRuleObjectId ON tbl_NotificationRuleCriteria (NotificationRuleObjectId);
CREATE INDEX ix_NotificationRuleEvent_NotificationRuleObjectId ON tbl_NotificationRuleEvent (NotificationRuleObjectId);
CREATE INDEX ix_PersonalRuleSet_SubscriberObjectId ON tbl_PersonalRuleSet (SubscriberObjectId);
CREATE INDEX ix_PersonalRule_PersonalRuleSetObjectId ON tbl_PersonalRule (PersonalRuleSetObjectId);
CREATE INDEX ix_PersonalRuleCaller_PersonalRuleObjectId ON tbl_PersonalRuleCaller (PersonalRuleObjectId);
CREATE INDEX ix_PersonalDestination_SubscriberObjectId ON tbl_PersonalDestination (SubscriberObjectId);
CREATE INDEX ix_PersonalDestinationGroup_SubscriberObjectId ON tbl_PersonalDestinationGroup (SubscriberObjectId);
CREATE INDEX ix_PersonalDestinationGroupItem_PersonalDestinationGroupObjectId ON tbl_PersonalDestinationGroupItem (PersonalDestinationGroupObjectId);
CREATE INDEX ix_ScheduleDetail_ScheduleObjectId ON tbl_ScheduleDetail (ScheduleObjectId);
CREATE INDEX ix_RestrictionPattern_RestrictionTableObjectId ON tbl_RestrictionPattern (RestrictionTableObjectId);
CREATE INDEX ix_Configuration_ParentId ON tbl_Configuration (ParentId);
CREATE INDEX ix_Configuration_FullName ON tbl_Configuration (FullName);
