-- Removes a member from its personal voice-mail list.
CREATE PROCEDURE dbo.zyp_PersonalVoiceMailListMemberDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId AND PersonalGroupObjectId IN (SELECT ObjectId FROM tbl_PersonalGroup WHERE IsVoiceMailList = 1))
  BEGIN
    RAISERROR(N'zyp_PersonalVoiceMailListMemberDelete: no personal voice-mail list member %s.', 16, 1, CAST(@ObjectId AS nvarchar(38)))
    RETURN 1
  END
  DELETE FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId
  RETURN 0
END
