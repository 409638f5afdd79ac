-- Tests a new credential value against a policy (@CredentialPolicyObjectId, else the credential's
-- own) without storing it. Errors: 50001 no user or type, 50004 no such credential or policy,
-- 50120 no value, 50121 shorter than the policy's MinLength, 50122 trivial (one repeated
-- character, a run of ascending or descending digits, or the alias) where the policy checks it,
-- 50123 the value in use now where the policy keeps a history.
CREATE PROCEDURE dbo.zyp_CredentialValidate
  @UserObjectId uniqueidentifier = NULL,
  @CredentialType int = NULL,
  @strCredentials nvarchar(128) = NULL,
  @CredentialPolicyObjectId uniqueidentifier = NULL,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @policy uniqueidentifier, @alias nvarchar(64), @stored varbinary(256)
  DECLARE @minLength int, @trivial int, @history int
  IF @UserObjectId IS NULL OR @CredentialType IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  SELECT @policy = CredentialPolicyObjectId, @alias = Alias, @stored = Credentials
    FROM tbl_Credential WHERE UserObjectId = @UserObjectId AND CredentialType = @CredentialType
  IF @alias IS NULL
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @CredentialPolicyObjectId IS NOT NULL SET @policy = @CredentialPolicyObjectId
  IF NOT EXISTS (SELECT 1 FROM tbl_CredentialPolicy WHERE ObjectId = @policy)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  SELECT @minLength = ISNULL(MinLength, 0), @trivial = ISNULL(TrivialCredChecking, 0), @history = ISNULL(PrevCredCount, 0)
    FROM tbl_CredentialPolicy WHERE ObjectId = @policy
  IF @strCredentials IS NULL
  BEGIN
    RAISERROR(50120, 16, 1)
    RETURN 1
  END
  IF LEN(@strCredentials) < @minLength
  BEGIN
    RAISERROR(50121, 16, 1)
    RETURN 1
  END
  IF @trivial <> 0 AND (REPLACE(@strCredentials, SUBSTRING(@strCredentials, 1, 1), N'') = N''
                        OR N'01234567890' LIKE N'%' + @strCredentials + N'%'
                        OR N'09876543210' LIKE N'%' + @strCredentials + N'%'
                        OR @strCredentials = @alias)
  BEGIN
    RAISERROR(50122, 16, 1)
    RETURN 1
  END
  IF @history > 0 AND @stored = HASHBYTES('SHA1', @strCredentials)
  BEGIN
    RAISERROR(50123, 16, 1)
    RETURN 1
  END
  RETURN 0
END
