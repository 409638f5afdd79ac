-- Changes the recorded name of a distribution list.
-- A parameter left at its default (text '', number -1, the all-zero id, date 0: values the
-- directory layer never sends, it sends NULL instead) leaves its column alone; NULL clears it.
-- Errors: 50004 no distribution list.
CREATE PROCEDURE dbo.zyp_DistributionListModify
  @ObjectId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}',
  @VoiceName nvarchar(64) = N'',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @NoId uniqueidentifier = '{00000000-0000-0000-0000-000000000000}'
  IF NOT EXISTS (SELECT 1 FROM tbl_DistributionList WHERE ObjectId = @ObjectId)
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  UPDATE tbl_DistributionList SET
    VoiceName = CASE WHEN @VoiceName = N'' THEN VoiceName ELSE @VoiceName END
    WHERE ObjectId = @ObjectId
  RETURN 0
END
