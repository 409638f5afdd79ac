-- Whether a user may change a resource: @UpdateAccess 1 when the user holds a privilege of that
-- resource type for the target agency (type 34), or for the target handler or its location
-- (TargetVmsObjectId; the other types); 0 otherwise. Errors: 50001 no user, type or target.
CREATE PROCEDURE dbo.zyp_CheckAccessToResource
  @UserObjectId uniqueidentifier = NULL,
  @ResourceType int = NULL,
  @TargetHandlerObjectId uniqueidentifier = NULL,
  @TargetAgencyObjectId uniqueidentifier = NULL,
  @UpdateAccess smallint = NULL OUTPUT,
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @location uniqueidentifier
  IF @UserObjectId IS NULL OR @ResourceType IS NULL OR (@TargetHandlerObjectId IS NULL AND @TargetAgencyObjectId IS NULL)
  BEGIN
    RAISERROR(50001, 16, 1)
    RETURN 1
  END
  SET @UpdateAccess = 0
  IF @TargetAgencyObjectId IS NOT NULL
  BEGIN
    IF EXISTS (SELECT 1 FROM tbl_Privilege WHERE UserObjectId = @UserObjectId AND ResourceType = @ResourceType
               AND TargetAgencyObjectId = @TargetAgencyObjectId)
      SET @UpdateAccess = 1
    RETURN 0
  END
  SELECT @location = LocationObjectId FROM tbl_CallHandler WHERE ObjectId = @TargetHandlerObjectId
  IF EXISTS (SELECT 1 FROM tbl_Privilege WHERE UserObjectId = @UserObjectId AND ResourceType = @ResourceType
             AND (TargetHandlerObjectId = @TargetHandlerObjectId OR TargetVmsObjectId = @location))
    SET @UpdateAccess = 1
  RETURN 0
END
