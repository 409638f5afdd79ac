-- Changes the columns of a personal group whose parameters were given.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50004 no personal group.
CREATE PROCEDURE dbo.zyp_PersonalGroupModify
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @DisplayName nvarchar(64) = N'',
  @IsVoiceMailList bit = NULL,
  @NumericId nvarchar(40) = N'',
  @VoiceName nvarchar(64) = N'',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroup WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_PersonalGroup SET
    DisplayName = CASE WHEN @DisplayName = N'' THEN DisplayName ELSE @DisplayName END,
    IsVoiceMailList = ISNULL(@IsVoiceMailList, IsVoiceMailList),
    NumericId = CASE WHEN @NumericId = N'' THEN NumericId ELSE @NumericId END,
    VoiceName = CASE WHEN @VoiceName = N'' THEN VoiceName ELSE @VoiceName END
    WHERE ObjectId = @ObjectId
  RETURN 0
END
