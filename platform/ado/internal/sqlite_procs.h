// Stored procedures kept in the database itself, in the table
//   zy_procedures(name TEXT PRIMARY KEY COLLATE NOCASE, definition TEXT NOT NULL)
// whose definition is the procedure's T-SQL text as it was created:
//   CREATE PROCEDURE [dbo.]name
//     @p1 int, @p2 nvarchar(50) = N'default', @p3 int OUTPUT, ...
//   AS
//   body
// Executing such a text through a connection stores it (CREATE OR ALTER / ALTER replace it,
// DROP PROCEDURE name removes it); the testbed may also insert rows itself.
//
// The body is a batch in this subset of T-SQL (statements separated by ";" or by their first
// keyword):
//   DECLARE @v type [= expr], ...        SET @v = expr        SELECT @v = expr, ... [FROM ...]
//   SELECT ... (a result set)            INSERT / UPDATE / DELETE
//   IF cond stmt [ELSE stmt]             WHILE cond stmt      BEGIN ... END
//   RETURN [n]                           BEGIN TRAN / COMMIT / ROLLBACK
//   RAISERROR('text %s', severity, state, args...)  -> native 50000 with the text (severity >= 11)
//   RAISERROR(50004, severity, state)               -> native 50004
//   THROW 50004, 'text', 1                          -> native 50004 with the text
//   SET NOCOUNT ON, PRINT: no effect
// Expressions and conditions are SQL expressions over the variables. An error ends the
// procedure (a transaction it began is rolled back) and reaches the caller as
// ComError(0x8CCC0000 | native) with its text. Parameters not sent take their declared default;
// a parameter without a default that is not sent is native error 201. Where the database has a table
// zy_procedure_calls(name, parameters), each call leaves its procedure's name and the names of the
// parameters sent there (a test's record of what a caller bound; never a value).
#pragma once
