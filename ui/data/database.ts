import { getDataDirectoryStatus } from './dataDirectory'
import { SqlDatabase } from './sqlDatabase'

/**
 * The one way the page opens the database: the connection string is the one
 * the core registered the migrations for, so it is loaded exactly as reported.
 * Each call loads again and answers a new handle of the same database; the
 * repositories share one (`database()` in ./repository), the backup opens
 * afresh for each run.
 */
export async function openDatabase(): Promise<SqlDatabase> {
  const { databaseUrl } = await getDataDirectoryStatus()
  return SqlDatabase.load(databaseUrl)
}

/**
 * As openDatabase, but the handle comes as soon as the load is sent, so the first statement
 * does not wait a round trip for it (see SqlDatabase.opening); `loaded` settles with the load.
 */
export async function startDatabase(): Promise<{ db: SqlDatabase; loaded: Promise<void> }> {
  const { databaseUrl } = await getDataDirectoryStatus()
  return SqlDatabase.opening(databaseUrl)
}
