-- Changes the values sent of one subscriber; a value not sent keeps the column, one sent as NULL
-- clears it (the defaults are values no caller sends). Errors: 50001 no id or an alias sent empty,
-- 50002 the new alias is taken, 50004 no such subscriber.
CREATE PROCEDURE dbo.zyp_SubscriberModify
  @ObjectId uniqueidentifier = NULL,
  @Alias nvarchar(64) = N'~~not sent~~',
  @BillingId nvarchar(64) = N'~~not sent~~',
  @ConversationTui nvarchar(64) = N'~~not sent~~',
  @DisplayName nvarchar(64) = N'~~not sent~~',
  @DtmfAccessId nvarchar(40) = N'~~not sent~~',
  @FirstName nvarchar(64) = N'~~not sent~~',
  @LastName nvarchar(64) = N'~~not sent~~',
  @VoiceName nvarchar(64) = N'~~not sent~~',
  @XferString nvarchar(64) = N'~~not sent~~',
  @EnablePersonalRules int = -1,
  @IsSetForVmEnrollment int = -1,
  @ListInDirectory int = -1,
  @UseBriefPrompts int = -1,
  @PromptSpeed int = -2147483648,
  @PromptVolume int = -2147483648,
  @Speed int = -2147483648,
  @Volume int = -2147483648,
  @TimeLastCall datetime = '1753-01-01',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @ObjectId IS NULL OR @Alias IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_User WHERE ObjectId = @ObjectId AND HasMailbox = 1)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @Alias <> N'~~not sent~~' AND EXISTS (SELECT 1 FROM tbl_User WHERE Alias = @Alias AND ObjectId <> @ObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  UPDATE tbl_User SET
    Alias = CASE WHEN @Alias = N'~~not sent~~' THEN Alias ELSE @Alias END,
    BillingId = CASE WHEN @BillingId = N'~~not sent~~' THEN BillingId ELSE @BillingId END,
    ConversationTui = CASE WHEN @ConversationTui = N'~~not sent~~' THEN ConversationTui ELSE @ConversationTui END,
    DisplayName = CASE WHEN @DisplayName = N'~~not sent~~' THEN DisplayName ELSE @DisplayName END,
    DtmfAccessId = CASE WHEN @DtmfAccessId = N'~~not sent~~' THEN DtmfAccessId ELSE @DtmfAccessId END,
    FirstName = CASE WHEN @FirstName = N'~~not sent~~' THEN FirstName ELSE @FirstName END,
    LastName = CASE WHEN @LastName = N'~~not sent~~' THEN LastName ELSE @LastName END,
    VoiceName = CASE WHEN @VoiceName = N'~~not sent~~' THEN VoiceName ELSE @VoiceName END,
    XferString = CASE WHEN @XferString = N'~~not sent~~' THEN XferString ELSE @XferString END,
    EnablePersonalRules = CASE WHEN @EnablePersonalRules = -1 THEN EnablePersonalRules ELSE @EnablePersonalRules END,
    IsSetForVmEnrollment = CASE WHEN @IsSetForVmEnrollment = -1 THEN IsSetForVmEnrollment ELSE @IsSetForVmEnrollment END,
    ListInDirectory = CASE WHEN @ListInDirectory = -1 THEN ListInDirectory ELSE @ListInDirectory END,
    UseBriefPrompts = CASE WHEN @UseBriefPrompts = -1 THEN UseBriefPrompts ELSE @UseBriefPrompts END,
    PromptSpeed = CASE WHEN @PromptSpeed = -2147483648 THEN PromptSpeed ELSE @PromptSpeed END,
    PromptVolume = CASE WHEN @PromptVolume = -2147483648 THEN PromptVolume ELSE @PromptVolume END,
    Speed = CASE WHEN @Speed = -2147483648 THEN Speed ELSE @Speed END,
    Volume = CASE WHEN @Volume = -2147483648 THEN Volume ELSE @Volume END,
    TimeLastCall = CASE WHEN @TimeLastCall = '1753-01-01' THEN TimeLastCall ELSE @TimeLastCall END
  WHERE ObjectId = @ObjectId
  IF @Alias <> N'~~not sent~~'
    UPDATE tbl_Credential SET Alias = @Alias WHERE UserObjectId = @ObjectId
  -- The primary extension follows DtmfAccessId.
  IF @DtmfAccessId IS NULL
    DELETE FROM tbl_DtmfAccessId WHERE Parent_SubscriberObjectId = @ObjectId AND IdIndex = 0
  ELSE IF @DtmfAccessId <> N'~~not sent~~'
  BEGIN
    UPDATE tbl_DtmfAccessId SET DtmfAccessId = @DtmfAccessId WHERE Parent_SubscriberObjectId = @ObjectId AND IdIndex = 0
    IF NOT EXISTS (SELECT 1 FROM tbl_DtmfAccessId WHERE Parent_SubscriberObjectId = @ObjectId AND IdIndex = 0)
      INSERT INTO tbl_DtmfAccessId (ObjectId, DtmfAccessId, IdIndex, DisplayName, LocationObjectId, Parent_SubscriberObjectId)
      SELECT NEWID(), @DtmfAccessId, 0, 'Primary extension', LocationObjectId, @ObjectId FROM tbl_User WHERE ObjectId = @ObjectId
  END
  RETURN 0
END
