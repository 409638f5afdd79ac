-- Adds a member (exactly one of the member ids) to a personal voice-mail list and gives the
-- new id in @ObjectId. The members of voice-mail lists are personal group members.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50001 a required parameter is missing (@PersonalVoiceMailListObjectId), 50004 no personal
-- voice-mail list, 50002 personal voice-mail list member exists already, 50001 give exactly one member
-- id.
CREATE PROCEDURE dbo.zyp_PersonalVoiceMailListMemberCreate
  @ObjectId uniqueidentifier = NULL OUTPUT,
  @MemberDistributionListObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @MemberPersonalVoiceMailListObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @MemberSubscriberObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @PersonalVoiceMailListObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF (@PersonalVoiceMailListObjectId IS NULL OR @PersonalVoiceMailListObjectId = @NoId)
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  IF NOT EXISTS (SELECT 1 FROM tbl_PersonalGroup WHERE ObjectId = @PersonalVoiceMailListObjectId AND IsVoiceMailList = 1)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  IF (CASE WHEN @MemberDistributionListObjectId IS NULL OR @MemberDistributionListObjectId = @NoId THEN 0 ELSE 1 END + CASE WHEN @MemberPersonalVoiceMailListObjectId IS NULL OR @MemberPersonalVoiceMailListObjectId = @NoId THEN 0 ELSE 1 END + CASE WHEN @MemberSubscriberObjectId IS NULL OR @MemberSubscriberObjectId = @NoId THEN 0 ELSE 1 END) <> 1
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
  INSERT INTO tbl_PersonalGroupMember (ObjectId, MemberDistributionListObjectId, MemberPersonalGroupObjectId, MemberUserObjectId, PersonalGroupObjectId)
    VALUES (@ObjectId, NULLIF(@MemberDistributionListObjectId, @NoId), NULLIF(@MemberPersonalVoiceMailListObjectId, @NoId), NULLIF(@MemberSubscriberObjectId, @NoId), NULLIF(@PersonalVoiceMailListObjectId, @NoId))
  RETURN 0
END
