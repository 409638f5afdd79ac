-- Removes a member from its personal group.
-- Errors: 50004 no personal group member.
CREATE PROCEDURE dbo.zyp_PersonalGroupMemberDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  DELETE FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId
  RETURN 0
END
