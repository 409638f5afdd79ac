-- Adds a member (exactly one of the member ids) to a personal group and gives the new id in
-- @ObjectId.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50001 a required parameter is missing (@PersonalGroupObjectId), 50004 no personal group,
-- 50002 personal group member exists already, 50001 give exactly one member id.
CREATE PROCEDURE dbo.zyp_PersonalGroupMemberCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @MemberContactObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @MemberDistributionListObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @MemberPersonalContactObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @MemberPersonalGroupObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @MemberUserObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @PersonalGroupObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF (@PersonalGroupObjectId IS NULL OR @PersonalGroupObjectId = @NoId)
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroup WHERE ObjectId = @PersonalGroupObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF (CASE WHEN @MemberContactObjectId IS NULL OR @MemberContactObjectId = @NoId THEN 0 ELSE 1 END + CASE WHEN @MemberDistributionListObjectId IS NULL OR @MemberDistributionListObjectId = @NoId THEN 0 ELSE 1 END + CASE WHEN @MemberPersonalContactObjectId IS NULL OR @MemberPersonalContactObjectId = @NoId THEN 0 ELSE 1 END + CASE WHEN @MemberPersonalGroupObjectId IS NULL OR @MemberPersonalGroupObjectId = @NoId THEN 0 ELSE 1 END + CASE WHEN @MemberUserObjectId IS NULL OR @MemberUserObjectId = @NoId THEN 0 ELSE 1 END) <> 1
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF @ObjectId IS NULL OR @ObjectId = @NoId
    SET @ObjectId = NEWID()
  IF EXISTS (SELECT 1 FROM tbl_PersonalGroupMember WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50002, 16, 1)
    RETURN 1
  END
  INSERT INTO tbl_PersonalGroupMember (ObjectId, MemberContactObjectId, MemberDistributionListObjectId, MemberPersonalContactObjectId, MemberPersonalGroupObjectId, MemberUserObjectId, PersonalGroupObjectId)
    VALUES (@ObjectId, NULLIF(@MemberContactObjectId, @NoId), NULLIF(@MemberDistributionListObjectId, @NoId), NULLIF(@MemberPersonalContactObjectId, @NoId), NULLIF(@MemberPersonalGroupObjectId, @NoId), NULLIF(@MemberUserObjectId, @NoId), NULLIF(@PersonalGroupObjectId, @NoId))
  RETURN 0
END
