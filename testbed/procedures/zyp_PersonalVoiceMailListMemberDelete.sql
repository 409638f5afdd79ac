-- Removes a member from its personal voice-mail list.
-- Errors: 50004 no personal voice-mail list member.
CREATE PROCEDURE dbo.zyp_PersonalVoiceMailListMemberDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId AND PersonalGroupObjectId IN (SELECT ObjectId FROM tbl_PersonalGroup WHERE IsVoiceMailList = 1))
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  DELETE FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId
  RETURN 0
END
