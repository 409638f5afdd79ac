-- Changes one credential of a user (found by user and type). A new credential value is kept as
-- its SHA-1 hash (of the UTF-16 text), stamps TimeChanged and ends a must-change state; the other
-- values sent are stored as they are. A value not sent keeps the column, one sent as NULL clears it.
-- Errors: 50001 no user or type, 50004 no such credential.
CREATE PROCEDURE dbo.zyp_CredentialModifyUser
  @UserObjectId uniqueidentifier = NULL,
  @CredentialType int = NULL,
  @strCredentials nvarchar(128) = N'~~not sent~~',
  @CredMustChange int = -1,
  @HackCount int = -2147483648,
  @Locked int = -1,
  @TimeChanged datetime = '1753-01-01',
  @TimeLastHack datetime = '1753-01-01',
  @TimeLockout datetime = '1753-01-01',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @UserObjectId IS NULL OR @CredentialType IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_Credential WHERE UserObjectId = @UserObjectId AND CredentialType = @CredentialType)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  DECLARE @newValue int
  SET @newValue = CASE WHEN @strCredentials = N'~~not sent~~' THEN 0 ELSE 1 END
  UPDATE tbl_Credential SET
    Credentials = CASE WHEN @newValue = 1 THEN HASHBYTES('SHA1', @strCredentials) ELSE Credentials END,
    CredMustChange = CASE WHEN @CredMustChange <> -1 THEN @CredMustChange WHEN @newValue = 1 THEN 0 ELSE CredMustChange END,
    HackCount = CASE WHEN @HackCount = -2147483648 THEN HackCount ELSE @HackCount END,
    Locked = CASE WHEN @Locked = -1 THEN Locked ELSE @Locked END,
    TimeChanged = CASE WHEN @TimeChanged <> '1753-01-01' OR @TimeChanged IS NULL THEN @TimeChanged
                       WHEN @newValue = 1 THEN GETDATE() ELSE TimeChanged END,
    TimeLastHack = CASE WHEN @TimeLastHack = '1753-01-01' THEN TimeLastHack ELSE @TimeLastHack END,
    TimeLockout = CASE WHEN @TimeLockout = '1753-01-01' THEN TimeLockout ELSE @TimeLockout END
  WHERE UserObjectId = @UserObjectId AND CredentialType = @CredentialType
  RETURN 0
END
