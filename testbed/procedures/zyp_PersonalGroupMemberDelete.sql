-- Removes a member from its personal group.
CREATE PROCEDURE dbo.zyp_PersonalGroupMemberDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(N'zyp_PersonalGroupMemberDelete: no personal group member %s.', 16, 1, CAST(@ObjectId AS nvarchar(38)))
    RETURN 1
  END
  DELETE FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId
  RETURN 0
END
