-- A settings node by its full name (or its id): its id, type, whether it has children, and its
-- value in the output parameter of its type (the others stay NULL). A missing node is native
-- error 50004. A stored value that its type cannot hold fails the call rather than reading as
-- another value.
CREATE PROCEDURE dbo.zyp_ConfigurationRetrieve
  @FullName nvarchar(512) = NULL,
  @Id uniqueidentifier = NULL,
  @Name nvarchar(64) = NULL,
  @ParentFullName nvarchar(512) = NULL,
  @ParentId uniqueidentifier = NULL,
  @out_Value nvarchar(1024) OUTPUT,
  @ValueLong int OUTPUT,
  @ValueGuid uniqueidentifier OUTPUT,
  @ValueBool smallint OUTPUT,
  @ValueDate datetime OUTPUT,
  @ValueFloat float OUTPUT,
  @ValueString nvarchar(1024) OUTPUT,
  @out_Id uniqueidentifier OUTPUT,
  @out_Type int OUTPUT,
  @out_HasChildNodes smallint OUTPUT
AS
BEGIN
  SET NOCOUNT ON
  IF @FullName IS NOT NULL
    SELECT @out_Id = ObjectId, @out_Type = Type, @out_Value = Value
      FROM tbl_Configuration WHERE FullName = @FullName
  ELSE IF @Id IS NOT NULL
    SELECT @out_Id = ObjectId, @out_Type = Type, @out_Value = Value
      FROM tbl_Configuration WHERE ObjectId = @Id
  ELSE IF @ParentId IS NOT NULL
    SELECT @out_Id = ObjectId, @out_Type = Type, @out_Value = Value
      FROM tbl_Configuration WHERE ParentId = @ParentId AND Name = @Name
  ELSE
    SELECT @out_Id = c.ObjectId, @out_Type = c.Type, @out_Value = c.Value
      FROM tbl_Configuration c JOIN tbl_Configuration p ON c.ParentId = p.ObjectId
      WHERE p.FullName = @ParentFullName AND c.Name = @Name
  IF @out_Id IS NULL
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  SET @out_HasChildNodes = 0
  IF EXISTS (SELECT 1 FROM tbl_Configuration WHERE ParentId = @out_Id)
    SET @out_HasChildNodes = 1
  IF @out_Type = 3
    SET @ValueLong = @out_Value
  IF @out_Type = 4
    SET @ValueFloat = @out_Value
  IF @out_Type = 7
    SET @ValueDate = @out_Value
  IF @out_Type = 8
    SET @ValueString = @out_Value
  IF @out_Type = 11
    SET @ValueBool = @out_Value
  IF @out_Type = 88
    SET @ValueGuid = @out_Value
  RETURN 0
END
