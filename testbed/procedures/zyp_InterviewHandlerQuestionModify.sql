-- Changes whether an interview question is asked and its recording; the question is named by its
-- interview handler and number. A parameter left out keeps its column; a @VoiceFile sent as NULL
-- clears it (the question is then left out of the handler's list), an @IsActive sent as NULL keeps
-- it. Without its handler or number: native error 50003; no such question: 50004.
CREATE PROCEDURE dbo.zyp_InterviewHandlerQuestionModify
  @InterviewHandlerObjectId uniqueidentifier = NULL,
  @QuestionNumber smallint = NULL,
  @IsActive bit = NULL,
  @VoiceFile nvarchar(64) = N'<unchanged>',
  @AuditComponent nvarchar(64) = NULL
AS
BEGIN
  SET NOCOUNT ON
  IF @InterviewHandlerObjectId IS NULL OR @QuestionNumber IS NULL
    THROW 50003, 'The question to change needs its @InterviewHandlerObjectId and @QuestionNumber.', 1;
  UPDATE tbl_InterviewHandlerQuestion SET
    IsActive = ISNULL(@IsActive, IsActive),
    VoiceFile = CASE WHEN @VoiceFile = N'<unchanged>' THEN VoiceFile ELSE @VoiceFile END
    WHERE InterviewHandlerObjectId = @InterviewHandlerObjectId AND QuestionNumber = @QuestionNumber
  IF @@ROWCOUNT = 0
    THROW 50004, 'The interview handler has no question of this @QuestionNumber.', 1;
  RETURN 0
END
