-- Creates a personal voice-mail list and gives its new id in @ObjectId.
-- A voice-mail list is a personal group whose IsVoiceMailList is 1.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50001 a required parameter is missing (@UserObjectId, @DisplayName, @NumericId), 50004 no
-- user, 50002 personal voice-mail list exists already.
CREATE PROCEDURE dbo.zyp_PersonalVoiceMailListCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @UserObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @DisplayName nvarchar(64) = N'',
  @NumericId nvarchar(40) = N'',
  @VoiceName nvarchar(64) = N'',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF (@UserObjectId IS NULL OR @UserObjectId = @NoId) OR (@DisplayName IS NULL OR @DisplayName = N'') OR (@NumericId IS NULL OR @NumericId = N'')
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_User WHERE ObjectId = @UserObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF @ObjectId IS NULL OR @ObjectId = @NoId
    SET @ObjectId = NEWID()
  IF EXISTS (SELECT 1 FROM tbl_PersonalGroup WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  INSERT INTO tbl_PersonalGroup (ObjectId, UserObjectId, DisplayName, NumericId, VoiceName, IsVoiceMailList)
    VALUES (@ObjectId, NULLIF(@UserObjectId, @NoId), NULLIF(@DisplayName, N''), NULLIF(@NumericId, N''), NULLIF(@VoiceName, N''), 1)
  RETURN 0
END
