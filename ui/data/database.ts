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
