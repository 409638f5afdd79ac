-- Whether an object (a user, contact, distribution list, personal contact or personal group) is a
-- member of a personal group: @IsMember 1 or 0. Errors: 50001 no group or member, 50004 no such group.
CREATE PROCEDURE dbo.zyp_CheckPersonalGroupMembership
  @PersonalGroupObjectId uniqueidentifier = NULL,
  @MemberObjectId uniqueidentifier = NULL,
  @IsMember smallint = NULL OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  IF @PersonalGroupObjectId IS NULL OR @MemberObjectId IS NULL
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroup WHERE ObjectId = @PersonalGroupObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  SET @IsMember = 0
  IF EXISTS (SELECT 1 FROM tbl_PersonalGroupMember WHERE PersonalGroupObjectId = @PersonalGroupObjectId
             AND (MemberUserObjectId = @MemberObjectId OR MemberContactObjectId = @MemberObjectId
                  OR MemberDistributionListObjectId = @MemberObjectId OR MemberPersonalContactObjectId = @MemberObjectId
                  OR MemberPersonalGroupObjectId = @MemberObjectId))
    SET @IsMember = 1
  RETURN 0
END
