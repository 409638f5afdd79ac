-- Deletes a personal group and the rows that hang on it.
-- Errors: 50004 no personal group.
CREATE PROCEDURE dbo.zyp_PersonalGroupDelete
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroup WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  BEGIN TRAN
  DELETE FROM tbl_PersonalGroupMember WHERE PersonalGroupObjectId = @ObjectId OR MemberPersonalGroupObjectId = @ObjectId
  DELETE FROM tbl_PersonalRuleCaller WHERE CallerPersonalGroupObjectId = @ObjectId
  DELETE FROM tbl_PersonalGroup WHERE ObjectId = @ObjectId
  COMMIT TRAN
  RETURN 0
END
