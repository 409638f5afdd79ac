-- Checks a subscriber's credential and answers in @Result instead of raising: 0 accepted,
-- 50116 accepted but it must be changed now, 50137 accepted and it expires within 7 days;
-- refused: 50110 no such subscriber, 50111 no credential of that type, 50112 wrong value (one more
-- failed attempt; the policy's MaxHacks locks the credential), 50113 locked. @UserObjectId is the
-- subscriber found (all zero for none); @ExpirationDays the days left before the credential
-- expires (0 once expired: it must then be changed), -1 when it does not expire.
CREATE PROCEDURE dbo.zyp_AuthenticateWithoutExceptions
  @strCredentials nvarchar(128) = NULL,
  @Alias nvarchar(64) = NULL,
  @CredentialType int = 4,
  @RemoteClientAddress nvarchar(64) = NULL,
  @UserObjectId uniqueidentifier = NULL OUTPUT,
  @ExpirationDays int = NULL OUTPUT,
  @Result int = NULL OUTPUT,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @user uniqueidentifier, @stored varbinary(256), @locked int, @mustChange int, @changed datetime
  DECLARE @doesntExpire int, @policy uniqueidentifier, @maxDays int, @maxHacks int, @found int
  SET @UserObjectId = '{00000000-0000-0000-0000-000000000000}'
  SET @ExpirationDays = -1
  SELECT @user = ObjectId FROM tbl_User WHERE Alias = @Alias AND HasMailbox = 1
  IF @user IS NULL
  BEGIN
    SET @Result = 50110
    RETURN 0
  END
  SET @UserObjectId = @user
  SELECT @found = 1, @stored = Credentials, @locked = ISNULL(Locked, 0), @mustChange = ISNULL(CredMustChange, 0),
         @changed = TimeChanged, @doesntExpire = ISNULL(DoesntExpire, 0), @policy = CredentialPolicyObjectId
    FROM tbl_Credential WHERE UserObjectId = @user AND CredentialType = @CredentialType
  IF @found IS NULL
  BEGIN
    SET @Result = 50111
    RETURN 0
  END
  IF @locked <> 0
  BEGIN
    SET @Result = 50113
    RETURN 0
  END
  SELECT @maxDays = ISNULL(MaxDays, 0), @maxHacks = ISNULL(MaxHacks, 0) FROM tbl_CredentialPolicy WHERE ObjectId = @policy
  IF @stored IS NULL OR @strCredentials IS NULL OR @stored <> HASHBYTES('SHA1', @strCredentials)
  BEGIN
    UPDATE tbl_Credential SET
      HackCount = ISNULL(HackCount, 0) + 1,
      TimeLastHack = GETDATE(),
      Locked = CASE WHEN @maxHacks > 0 AND ISNULL(HackCount, 0) + 1 >= @maxHacks THEN 1 ELSE Locked END,
      TimeLockout = CASE WHEN @maxHacks > 0 AND ISNULL(HackCount, 0) + 1 >= @maxHacks THEN GETDATE() ELSE TimeLockout END
    WHERE UserObjectId = @user AND CredentialType = @CredentialType
    SET @Result = 50112
    RETURN 0
  END
  UPDATE tbl_Credential SET HackCount = 0 WHERE UserObjectId = @user AND CredentialType = @CredentialType
  SET @Result = 0
  IF @doesntExpire = 0 AND @maxDays > 0 AND @changed IS NOT NULL
  BEGIN
    SET @ExpirationDays = @maxDays - DATEDIFF(day, @changed, GETDATE())
    IF @ExpirationDays <= 7 SET @Result = 50137
    IF @ExpirationDays < 0
    BEGIN
      SET @ExpirationDays = 0
      SET @mustChange = 1
    END
  END
  IF @mustChange <> 0 SET @Result = 50116
  RETURN 0
END
