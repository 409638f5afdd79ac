-- Changes the value of an existing settings node, found by its full name (or its id). The value
-- comes in the parameter of the node's type; a value of another type is native error 50009, a
-- missing node 50004. Values are kept as text: floats with enough digits to read back the same.
CREATE PROCEDURE dbo.zyp_ConfigurationModify
  @FullName nvarchar(512) = NULL,
  @ObjectId uniqueidentifier = NULL,
  @Name nvarchar(64) = NULL,
  @ParentFullName nvarchar(512) = NULL,
  @ParentId uniqueidentifier = NULL,
  @ValueLong int = NULL,
  @ValueFloat float = NULL,
  @ValueDate datetime = NULL,
  @ValueString nvarchar(1024) = NULL,
  @ValueBool smallint = NULL,
  @ValueGuid uniqueidentifier = NULL
AS
BEGIN
  SET NOCOUNT ON
  DECLARE @id uniqueidentifier, @type int, @value nvarchar(1024), @given int
  IF @FullName IS NOT NULL
    SELECT @id = ObjectId, @type = Type FROM tbl_Configuration WHERE FullName = @FullName
  ELSE
    SELECT @id = ObjectId, @type = Type FROM tbl_Configuration WHERE ObjectId = @ObjectId
  IF @id IS NULL
  BEGIN
    RAISERROR(50004, 16, 1)
    RETURN 1
  END
  SET @given = 0
  IF @ValueLong IS NOT NULL SET @given = 3
  IF @ValueFloat IS NOT NULL SET @given = 4
  IF @ValueDate IS NOT NULL SET @given = 7
  IF @ValueString IS NOT NULL SET @given = 8
  IF @ValueBool IS NOT NULL SET @given = 11
  IF @ValueGuid IS NOT NULL SET @given = 88
  IF @given <> @type
  BEGIN
    RAISERROR(50009, 16, 1)
    RETURN 1
  END
  IF @type = 3 SET @value = @ValueLong
  IF @type = 4 SET @value = @ValueFloat
  IF @type = 7 SET @value = @ValueDate
  IF @type = 8 SET @value = @ValueString
  IF @type = 11 SET @value = @ValueBool
  IF @type = 88 SET @value = @ValueGuid
  UPDATE tbl_Configuration SET Value = @value WHERE ObjectId = @id
  RETURN 0
END
